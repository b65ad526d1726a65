# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): two file checks on the directory
# demo-root/incoming, run every minute: new files (their names in the alert) and more than 1 Mb in it.
# Try: echo x > demo-root/incoming/order1.txt, head -c 2M /dev/zero > demo-root/incoming/big.bin.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_dir="$KVPX_HOST_ROOT/incoming"
mkdir -p "$demo_dir"
demo_set() {  # check number, value, type, data
  "$demo_host" reg set "$demo_cv\\Files\\File$1" "$2" "$3" "$4" >/dev/null
}
"$demo_host" reg delete "$demo_cv\\Files" >/dev/null 2>&1 || true
"$demo_host" reg set "$demo_cv" FileInterval dword 1 >/dev/null
for demo_n in 1 2; do
  demo_set "$demo_n" Enabled dword 1
  demo_set "$demo_n" File string "$demo_dir/*"
  demo_set "$demo_n" IncludeSubdirectories dword 1
  demo_set "$demo_n" ScanType dword 0
  demo_set "$demo_n" AlertLevel dword 1
done
demo_set 1 Name string "New files in incoming"
demo_set 1 CheckType dword 6
demo_set 1 SaveNames dword 1
demo_set 2 Name string "Incoming over 1 Mb"
demo_set 2 CheckType dword 1
demo_set 2 CompareType dword 3
demo_set 2 Threshold dword 1
demo_set 2 ThresholdType dword 2
demo_set 2 NonNotificationPeriod dword 5
echo "Watched directory: $demo_dir (new files; more than 1 Mb in all)"
unset demo_host demo_cv demo_dir demo_n
unset -f demo_set
