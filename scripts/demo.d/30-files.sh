# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): two file checks on the directory
# demo-root/incoming, run every minute: new files (their names in the alert) and more than 1 Mb in it.
# Try: echo x > demo-root/incoming/order1.txt, head -c 2M /dev/zero > demo-root/incoming/big.bin.
# The checks are written as the Files & Directories page writes them (every value, in its order).
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_dir="$KVPX_HOST_ROOT/incoming"
mkdir -p "$demo_dir"
# Check number, name, check type, compare type, threshold, threshold type, non-notification period,
# save names.
demo_file() {
  printf '[%s]\n"Enabled"=dword:1\n"IsDirectory"=dword:0\n"ActionToTake"=dword:0\n"AlertLevel"=dword:1\n' \
    "$demo_cv\\Files\\File$1"
  printf '"NonNotificationPeriod"=dword:%s\n"Name"=string:"%s"\n"Command"=string:""\n' "$7" "$2"
  printf '"File"=string:"%s"\n"Exclude"=string:""\n"ExcludeDirs"=string:""\n' "$demo_dir/*"
  printf '"ThresholdType"=dword:%s\n"CompareType"=dword:%s\n"CheckType"=dword:%s\n"Threshold"=dword:%s\n' \
    "$6" "$4" "$3" "$5"
  printf '"IncludeSubDirectories"=dword:1\n"IgnoreNoFileErrors"=dword:0\n"RequiredFileCount"=dword:0\n'
  printf '"ScanType"=dword:0\n"ScanTime"=string:"00:00"\n"SaveNames"=dword:%s\n' "$8"
}
"$demo_host" reg delete "$demo_cv\\Files" >/dev/null 2>&1 || true
"$demo_host" reg set "$demo_cv" FileInterval dword 1 >/dev/null
{
  printf '[%s]\n' "$demo_cv\\Files"
  demo_file 1 "New files in incoming" 6 0 0 0 0 1
  demo_file 2 "Incoming over 1 Mb" 1 3 1 2 5 0
} | "$demo_host" reg import -
echo "Watched directory: $demo_dir (new files; more than 1 Mb in all)"
unset demo_host demo_cv demo_dir
unset -f demo_file
