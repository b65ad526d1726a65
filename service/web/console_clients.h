// The registered consoles and what the service tells them. A console registers over the web port
// (console_protocol.h); from then on the service opens a new, short connection to the console's own
// host and port for every alert, for its start and stop, and, for consoles registered for real-time
// activity, for every activity line. A console that cannot be reached is dropped from the list.
//
// The list lives only under g_ConsoleClientsLock; every operation of ManageConsoleClient holds it for its
// whole run (the lock is re-entrant, so the operations' own activity lines pass through). No send is made
// under it: a broadcast copies the consoles it is for and queues the message for one sender thread, which
// connects to each in turn with a 2-s connect deadline and drops from the list a console that cannot be
// reached; so no component, and no activity line, ever waits for a console. The stop notice is waited
// for (at most 3 s) before the list is saved.
// It is kept across restarts in "ULV-Console.dat" in the home directory, one "host,port" per line.
//
// Where the service connects: only to the hosts and ports of the list. A registration over the network
// lists the address the request came from (never a host the request names) with the port it gives; the
// list file, the service's own file, may name any host.
#pragma once

#include <string>

// The operations of ManageConsoleClient.
enum ConsoleOperation {
    kConsoleRegister = 5,
    kConsoleFind = 7,
    kConsoleAlert = 8,
    kConsoleRelease = 9,
    kConsoleStopping = 15,
    kConsoleLoad = 19,
    kConsoleSave = 20,
    kConsoleStarted = 21,
    kConsoleRealTimeRegister = 23,
    kConsoleRealTimeEnd = 24,
    kConsoleActivity = 25,
    kConsoleReRegister = 26,
};

// The longest console host a record keeps (and a list-file line may carry).
inline constexpr size_t kConsoleHostLimit = 31;
// The product name in every message to the consoles.
inline constexpr const char* kConsoleProductName = "Kolvane Pyxon File And Print Monitor";

// One list operation (see the enum):
//   5, 26 register host:port (appended when not listed);     7 find: 1 when listed, else 0;
//   8 alert (time, title, text) to every console;            9 release: save, then forget every console;
//   15 "stopping" to every console;                          19 load the list file;  20 save it;
//   21 "started" to every console, then the feed may run;    23 / 24 set / clear the real-time flag;
//   25 the activity line (in time) to the real-time consoles.
// 1 unless the operation failed (memory, a host longer than kConsoleHostLimit, a missing host) or, for 7,
// the console is not listed.
int ManageConsoleClient(int operation, const char* host, long port, const char* time, const char* title,
                        const char* text);

// Opens a connection to the console (within 2 s), sends the message and closes. 0 when the console cannot
// be connected (logged) or the send fails.
int NotifyConsoleMessage(const char* host, long port, const char* message);

// Whether the console can be connected to within 2 s (connects and closes at once).
int CheckClientConnectivity(const char* host, long port);

// "%s\\%s-Console.dat" of the home directory and "ULV" (Windows form).
std::string ConsoleListFilePath();

// Installs the console handler into the web server and the service: completeness of console messages,
// the start and stop notices, the saving of the list, the activity broadcast and the alert hand-over.
void InstallConsoleHandler();
