# Sourced by scripts/run (KVPX_HOST_ROOT and $build set): the web reports of the monitor on
# http://127.0.0.1:${KVPX_DEMO_WEB_PORT:-8080}/ (home page, current status and performance history). The
# demo has no web password, so every page opens without logon, and only the loopback address is let in.
demo_host="$build/tools/kvpxhost/kvPXHost"
demo_cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
demo_port="${KVPX_DEMO_WEB_PORT:-8080}"
demo_home="$KVPX_HOST_ROOT/monitor/home"
mkdir -p "$demo_home"
"$demo_host" reg set "$demo_cv" EnableWebReports dword 1
"$demo_host" reg set "$demo_cv" WebSessionLogon dword 3
"$demo_host" reg set "$demo_cv\\WebAccess" Address1 string '127.0.0.1'
printf '%s\r\n' '[Installed]' 'PyxonFileAndPrint=1' '' '[PyxonFileAndPrint]' "Port=$demo_port" \
  'PyxonMonitorName=Kolvane Pyxon File & Print Monitor' 'Icon=Monitor.bmp' \
  'ReportName1=Current Status' 'URLName1=UlvarStatus.kvp' \
  'Description1=The state of every check of this server' \
  'ReportName2=Performance History' 'URLName2=UlvarPerfLog.kvp' \
  'Description2=The logged performance counters' >"$demo_home/kvPXWebServer.ini"
"$demo_host" reg set "$demo_cv" WebHomeURLPrefix string '127.0.0.1'
# The port as the Settings page writes it, beside the INI file (the service also stores it when its web
# server starts): the page shows it from here.
"$demo_host" reg set "$demo_cv" HTTPListenPortNo dword "$demo_port"
# The rest of what the Settings page shows and writes (the service's defaults), and no web password.
printf '%s\n' "[$demo_cv]" '"EnableConsoleSupport"=dword:1' '"AutoAdjustPrivileges"=dword:0' \
  '"StartAutomatically"=dword:0' '"InitialStartupDelay"=dword:0' '"MaxStoredMsgs"=dword:50' '"DateFormat"=dword:1' \
  '"Data2"=binary:' '"WebSessionTimeOut"=dword:5' | "$demo_host" reg import -
# The pages' images (the service also writes the missing ones when its web server starts).
mkdir -p "$KVPX_HOST_ROOT/monitor/images"
cp -n "$here"/resources/images/*.jpg "$here"/resources/images/*.gif "$here"/resources/images/*.bmp \
  "$KVPX_HOST_ROOT/monitor/images/"
echo "Web reports: http://127.0.0.1:$demo_port/ (curl http://127.0.0.1:$demo_port/UlvarStatus.kvp)"
unset demo_host demo_cv demo_port demo_home
