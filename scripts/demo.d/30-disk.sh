# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): drive D: of the demo host is a directory of the
# demo root; its minimum free space is set 50 MB below what is free now, so writing a 60 MB file there
# raises "Disk Space Low" at the next check (every minute) and removing it clears the drive again (seen at
# the first check 15 minutes after the alert).
# The entries are written as the utility's Disk Space page writes them: one per drive it lists (C: and
# D:, in that order), the drive as "D:", every value of an entry in the page's order.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_drive="$KVPX_HOST_ROOT/drive-d"
mkdir -p "$demo_drive"
"$demo_host" drives map D: "$demo_drive" fixed
# What users may still write on the volume (reserved blocks left out), as the monitor and the utility
# count free space.
demo_free=$(stat -f -c '%a %S' "$demo_drive" | awk '{ printf "%d", $1 * $2 / 1048576 }')
demo_need=$((demo_free > 100 ? demo_free - 50 : 50))
demo_disk() {  # entry number, drive, enabled, alert level, free space required (Mb), non-notification period
  local key="$demo_cv\\Disk Space\\Disk$1"
  "$demo_host" reg set "$key" Drive string "$2" >/dev/null
  "$demo_host" reg set "$key" ActionToTake dword 0 >/dev/null
  "$demo_host" reg set "$key" AlertLevel dword "$4" >/dev/null
  "$demo_host" reg set "$key" Enabled dword "$3" >/dev/null
  "$demo_host" reg set "$key" Command string '' >/dev/null
  "$demo_host" reg set "$key" CountBeforeAction dword 0 >/dev/null
  "$demo_host" reg set "$key" ScanType dword 0 >/dev/null
  "$demo_host" reg set "$key" ScanTime string '00:00' >/dev/null
  "$demo_host" reg set "$key" NonNotificationPeriod dword "$6" >/dev/null
  "$demo_host" reg set "$key" FreeSpace dword "$5" >/dev/null
  "$demo_host" reg set "$key" %Used dword 0 >/dev/null
}
"$demo_host" reg set "$demo_cv" DiskInterval dword 1
"$demo_host" reg delete "$demo_cv\\Disk Space" >/dev/null 2>&1 || true
demo_disk 1 C: 0 1 0 0
# Told once while it stays low: the drive is checked again 15 minutes after an alert.
demo_disk 2 D: 1 4 "$demo_need" 15
echo "Disk D: is $demo_drive (${demo_free} MB free, ${demo_need} MB required);" \
  "fill it with: head -c 60M /dev/zero > $demo_drive/big.bin  (remove the file to clear it)"
unset demo_host demo_cv demo_drive demo_free demo_need
unset -f demo_disk
