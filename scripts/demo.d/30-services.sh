# Sourced by scripts/run: two services of the service monitor's catalogue as long-running processes,
# their checks enabled (the spooler restarted automatically), every other catalogue check present but
# off. Try: kvPXHost svc kill Spooler, kvPXHost svc pause Schedule.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
"$demo_host" reg set "$demo_cv" UlvarInterval dword 1
"$demo_host" reg set "$demo_cv" PrinterInterval dword 0
"$demo_host" reg set "$demo_cv" NotifyRunningActions dword 1
for demo_title in "Ensure Alerter service is running" \
  "Ensure Distributed File System (DFS) service is running" "Ensure DTC service is running" \
  "Ensure Event Log service is running" "Ensure File Replication System service is running" \
  "Ensure Indexing service is running" "Ensure Messenger service is running" \
  "Ensure Security Accounts Manager (SAM) service is running" "Ensure Print Spooler service is running" \
  "Ensure Removable Storage service is running" "Ensure Task Scheduler service is running" \
  "Ensure UPS service is running" "Ensure WMI service is running" "Ensure Windows Time service is running"; do
  # Every value the Service Monitoring page writes, in its order.
  printf '%s\n' "[$demo_cv\\Ulvar\\$demo_title]" '"Enabled"=dword:0' '"AlertLevel"=dword:1' '"ActionToTake"=dword:0' \
    '"Command"=string:""' '"CountBeforeAction"=dword:0' '"NonNotificationPeriod"=dword:0'
done | "$demo_host" reg import -
# Once the demo (then the service) is gone, the stand-in services (also a Spooler the monitor restarted
# meanwhile) are stopped with it. Set up before they start, so that none is left however early the demo
# ends; a start cut short by the demo's end leaves its service start-pending, which takes no stop: its
# process is ended instead.
demo_on_exit "" sh -c 'for svc in Spooler Schedule; do "$1" svc stop "$svc" || "$1" svc kill "$svc"; done' \
  sh "$demo_host"
for demo_svc in Spooler Schedule; do
  "$demo_host" svc create "$demo_svc" "/bin/sleep 1000000" >/dev/null 2>&1 || true
  "$demo_host" svc start "$demo_svc" >/dev/null 2>&1 || true
done
"$demo_host" reg set "$demo_cv\\Ulvar\\Ensure Print Spooler service is running" Enabled dword 1
"$demo_host" reg set "$demo_cv\\Ulvar\\Ensure Print Spooler service is running" ActionToTake dword 5
"$demo_host" reg set "$demo_cv\\Ulvar\\Ensure Task Scheduler service is running" Enabled dword 1
# A paused Schedule is told once a quarter of an hour, not at every check.
"$demo_host" reg set "$demo_cv\\Ulvar\\Ensure Task Scheduler service is running" NonNotificationPeriod dword 15
echo "Watched services: Spooler (restarted when it stops), Schedule (alert only)"
unset demo_host demo_cv demo_title demo_svc
