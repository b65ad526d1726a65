# Sourced by scripts/run: two printers of the host's spooler with printer checks enabled. Laser1 is
# resumed automatically when paused and deletes documents over 1000 Kb (their owners are told);
# Colour2 reports a paper-out condition. Try: kvPXHost printer set-status Laser1 paused,
# kvPXHost printer job-add Laser1 big.doc size=2000000 user=jsmith, kvPXHost printer list,
# kvPXHost messages.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
"$demo_host" reg set "$demo_cv" PrinterInterval dword 30
"$demo_host" reg set "$demo_cv" PrintActionWaitTime dword 2
if "$demo_host" printer add Laser1 port=LPT1: share=Laser1 driver="Generic Laser" 2>/dev/null; then
  "$demo_host" printer job-add Laser1 "Quarterly report.doc" user=amy size=40960 pages=4 >/dev/null
  "$demo_host" printer job-add Laser1 "Invoices.pdf" user=jsmith size=8192 pages=2 >/dev/null
fi
if "$demo_host" printer add Colour2 port=LPT2: share=Colour2 driver="Generic Colour" 2>/dev/null; then
  "$demo_host" printer set-status Colour2 paper-out
  "$demo_host" printer job-add Colour2 "Poster.png" user=amy size=524288 pages=1 status=paper-out >/dev/null
fi
demo_set() {  # printer number, check, value, type, data
  "$demo_host" reg set "$demo_cv\\Printers\\Printer$1\\$2" "$3" "$4" "$5" >/dev/null
}
"$demo_host" reg delete "$demo_cv\\Printers" >/dev/null 2>&1 || true
"$demo_host" reg set "$demo_cv\\Printers\\Printer1" Printer string Laser1 >/dev/null
"$demo_host" reg set "$demo_cv\\Printers\\Printer2" Printer string Colour2 >/dev/null
for demo_n in 1 2; do
  for demo_check in "Check Error Conditions" "Check Print Queue Length" "Check Document Size (Kb)" \
    "Check No of Pages in Print Document" "Check Printer Paused" "Check Printer Offline"; do
    demo_set "$demo_n" "$demo_check" Enabled dword 1
    demo_set "$demo_n" "$demo_check" AlertLevel dword 1
    demo_set "$demo_n" "$demo_check" NonNotificationPeriod dword 15
  done
  demo_set "$demo_n" "Check Print Queue Length" Threshold dword 5
  demo_set "$demo_n" "Check Document Size (Kb)" Threshold dword 1000
  demo_set "$demo_n" "Check Document Size (Kb)" NonNotificationPeriod dword 0
  demo_set "$demo_n" "Check No of Pages in Print Document" Threshold dword 500
done
demo_set 1 "Check Printer Paused" ActionToTake dword 6
demo_set 1 "Check Document Size (Kb)" ActionToTake dword 14
demo_set 1 "Check Document Size (Kb)" NotifyOwner dword 1
echo "Watched printers: Laser1 (resumed when paused, documents over 1000 Kb deleted), Colour2 (out of paper)"
unset demo_host demo_cv demo_n demo_check
unset -f demo_set
