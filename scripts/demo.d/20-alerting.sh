# Sourced by scripts/run (KVPX_HOST_ROOT, $here and $build set): the alert channels of the demo. One
# e-mail contact against a local SMTP sink (aiosmtpd on a free loopback port, started here in the
# background, its pid in $KVPX_HOST_ROOT/smtp-sink.pid, stopped by a watcher (demo_on_exit of
# scripts/run) as soon as the demo process ends), the alert data file and an SQLite alert database
# reached through unixODBC (odbcinst.ini and odbc.ini under the demo root; ODBCSYSINI and ODBCINI are
# exported, so the service inherits them).
# Every alert then shows up as a mail in $KVPX_HOST_ROOT/mail, a line in monitor/alerts.csv, a row in
# monitor/alerts.db and a record in monitor/data/AlertLog.txt.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_mail="$KVPX_HOST_ROOT/mail"
demo_pidfile="$KVPX_HOST_ROOT/smtp-sink.pid"
demo_odbc="$KVPX_HOST_ROOT/odbc"
demo_db="$KVPX_HOST_ROOT/monitor/alerts.db"
mkdir -p "$demo_mail" "$demo_odbc" "$KVPX_HOST_ROOT/monitor"

# A sink left by an earlier demo (only when the pid still is that sink).
if [ -f "$demo_pidfile" ]; then
  demo_old="$(cat "$demo_pidfile")"
  if [ -n "$demo_old" ] && tr '\0' ' ' <"/proc/$demo_old/cmdline" 2>/dev/null | grep -q aiosmtpd; then
    kill "$demo_old" 2>/dev/null || true
  fi
  rm -f "$demo_pidfile"
fi

demo_port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
PYTHONPATH="$here/tests/peers" /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$demo_port" \
  -c kvpx_smtp_spool.SpoolHandler "$demo_mail" >"$KVPX_HOST_ROOT/smtp-sink.log" 2>&1 &
echo $! >"$demo_pidfile"
# Once the demo (then the service) is gone, the sink goes too.
demo_on_exit $! sh -c 'kill "$1" 2>/dev/null; rm -f "$2"' sh $! "$demo_pidfile"
for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$demo_port") 2>/dev/null && break
  sleep 0.1
done

# The contact and the message settings as the Alerting page writes them (every value, in its order:
# the numbered contact values come after the others, as the page rewrites them); no Alert Engine entries.
"$demo_host" reg delete "$demo_cv\\Contacts" >/dev/null 2>&1 || true
printf '%s\n' "[$demo_cv\\Contacts]" '"E-Mail Server"=string:"127.0.0.1"' \
  "\"E-Mail Server Port\"=dword:$demo_port" '"Sender"=string:"monitor@demo.invalid"' \
  '"NetSend Server"=string:""' '"TitleText"=string:""' '"MessageText"=string:""' \
  '"EMAIL1"=string:"ops@demo.invalid"' '"EMAILLEVEL1"=dword:1023' '"DAILYREPORT1"=dword:0' \
  '"EMAILMASK1"=string:""' '"EMAILSTARTTIME1"=string:""' '"EMAILENDTIME1"=string:""' \
  '"EMAILSERVER1"=string:""' '"EMAILPORTNO1"=dword:0' '"EMAILSENDER1"=string:""' \
  "[$demo_cv\\AlertEngine]" | "$demo_host" reg import -

# The Logging page shows (and asks for) every one of these: the line of the data file is the service's
# own default line, and the database's user and password are empty.
"$demo_host" reg set "$demo_cv\\AlertLogging" EnableAlertLogging dword 1 >/dev/null
"$demo_host" reg set "$demo_cv\\AlertLogging" AlertDataFile string "$KVPX_HOST_ROOT/monitor/alerts.csv" >/dev/null
"$demo_host" reg set "$demo_cv\\AlertLogging" AlertString string \
  '<$$TIMELOGGED>,<$$ALERTLEVEL>,<$$SERVER>,<$$TEST>,<$$SOURCE>,<$$ERROR>' >/dev/null
"$demo_host" reg set "$demo_cv\\AlertLogging" Data1 binary '' >/dev/null
"$demo_host" reg set "$demo_cv\\AlertLogging" Data2 binary '' >/dev/null

# The SQLite3 ODBC driver (libsqliteodbc), the data source and its table.
demo_driver=""
for demo_candidate in /usr/lib/*-linux-gnu/odbc/libsqlite3odbc.so /usr/lib/odbc/libsqlite3odbc.so; do
  if [ -r "$demo_candidate" ]; then demo_driver="$demo_candidate"; break; fi
done
if [ -n "$demo_driver" ]; then
  printf '[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=%s\nSetup=%s\n' "$demo_driver" "$demo_driver" \
    >"$demo_odbc/odbcinst.ini"
  printf '[KolvaneAlerts]\nDescription=Demo alert database\nDriver=SQLite3\nDatabase=%s\nTimeout=5000\n' \
    "$demo_db" >"$demo_odbc/odbc.ini"
  /usr/bin/python3 - "$demo_db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
# Write-ahead logging: a commit syncs the log once, where the rollback journal syncs three times.
db.execute("PRAGMA journal_mode=WAL")
db.execute("CREATE TABLE IF NOT EXISTS Kolvane_Alerts (TimeLogged VARCHAR(30), AlertLevel INTEGER, "
           "Server VARCHAR(64), CheckName VARCHAR(255), AlertText TEXT)")
db.commit()
PY
  export ODBCSYSINI="$demo_odbc" ODBCINI="$demo_odbc/odbc.ini"
  "$demo_host" reg set "$demo_cv\\AlertLogging" EnableDBLogging dword 1 >/dev/null
  # The row the service inserts without a statement of its own, as a statement the page can show.
  "$demo_host" reg set "$demo_cv\\AlertLogging" SQL string \
    "INSERT INTO Kolvane_Alerts (TimeLogged, AlertLevel, Server, CheckName, AlertText) VALUES ('<\$\$TIMELOGGED>', <\$\$ALERTLEVEL>, '<\$\$SERVER>', '<\$\$TEST>', '<\$\$ERROR>')" >/dev/null
  "$demo_host" reg set "$demo_cv\\AlertLogging" Database string KolvaneAlerts >/dev/null
else
  echo "Alert database left off: the SQLite3 ODBC driver (libsqliteodbc) is not installed" >&2
  "$demo_host" reg set "$demo_cv\\AlertLogging" EnableDBLogging dword 0 >/dev/null
  "$demo_host" reg set "$demo_cv\\AlertLogging" SQL string '' >/dev/null
  "$demo_host" reg set "$demo_cv\\AlertLogging" Database string '' >/dev/null
fi

echo "Alerts go to: mail $demo_mail (SMTP sink 127.0.0.1:$demo_port), data file" \
  "$KVPX_HOST_ROOT/monitor/alerts.csv, database $demo_db (table Kolvane_Alerts)," \
  "alert log $KVPX_HOST_ROOT/monitor/data/AlertLog.txt"
if [ -n "$demo_driver" ]; then
  echo "The utility on this host (it lists the alert database from the demo's ODBC files):" \
    "KVPX_HOST_ROOT=$KVPX_HOST_ROOT ODBCSYSINI=$demo_odbc ODBCINI=$demo_odbc/odbc.ini $build/config/kvPXUlvarCfg"
fi
unset demo_host demo_cv demo_mail demo_pidfile demo_odbc demo_db demo_old demo_port demo_driver demo_candidate
