# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): drive D: of the demo host is a directory of the
# demo root; its minimum free space is set 50 MB below what is free now, so writing a 60 MB file there
# raises "Disk Space Low" at the next check (every minute) and removing it clears the drive again.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_drive="$KVPX_HOST_ROOT/drive-d"
mkdir -p "$demo_drive"
"$demo_host" drives map D: "$demo_drive" fixed
# The volume's free blocks (reserved ones included), as the monitor counts them.
demo_free=$(stat -f -c '%f %S' "$demo_drive" | awk '{ printf "%d", $1 * $2 / 1048576 }')
demo_need=$((demo_free > 100 ? demo_free - 50 : 50))
"$demo_host" reg set "$demo_cv" DiskInterval dword 1
"$demo_host" reg set "$demo_cv\\Disk Space\\Disk1" Enabled dword 1
"$demo_host" reg set "$demo_cv\\Disk Space\\Disk1" Drive string 'D:\'
"$demo_host" reg set "$demo_cv\\Disk Space\\Disk1" FreeSpace dword "$demo_need"
"$demo_host" reg set "$demo_cv\\Disk Space\\Disk1" AlertLevel dword 4
"$demo_host" reg set "$demo_cv\\Disk Space\\Disk1" ScanType dword 0
echo "Disk D: is $demo_drive (${demo_free} MB free, ${demo_need} MB required);" \
  "fill it with: head -c 60M /dev/zero > $demo_drive/big.bin  (remove the file to clear it)"
unset demo_host demo_cv demo_drive demo_free demo_need
