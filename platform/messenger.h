// The Messenger service of the emulated host (stands in for the platform's NetMessageBufferSend).
//
// A network message is not delivered anywhere: it becomes one line of the spool file
// <root>/messenger.spool (mode 0600), so that tests and administrators can see what was sent
// ("kvPXHost messages"). A line holds the server, the recipient and the text, separated by tabs; in each
// field a backslash, tab, carriage return and line feed are written as \\, \t, \r and \n, so a message
// of several lines stays on one readable line and can be read back exactly.
//
// Host setting (host.conf):
//   messenger_fail_names   comma-separated recipient names (letter case ignored) for which sending fails
//                          with kNerrNameNotFound, as for a name that no machine has registered
//
// Appending, reading and clearing are safe across threads and processes (the file is locked).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Sends (spools) buffer[0..bufferLength) to messageName through serverName (NULL or empty: the local
// machine; kept as given). The sender name is accepted for the platform's shape; the system always sends
// from no named sender, so it is not recorded. 0 when spooled; kNerrNameNotFound (2273) for a name of
// messenger_fail_names; kErrorInvalidParameter for a missing or empty recipient; a file error otherwise.
uint32_t NetMessageBufferSend(const char* serverName, const char* messageName, const char* fromName,
                              const char* buffer, uint32_t bufferLength);

struct SpooledMessage {
    std::string server;
    std::string recipient;
    std::string text;
};

// The spooled messages in the order they were sent; a missing spool is empty. false when the spool
// cannot be read.
bool ReadMessageSpool(std::vector<SpooledMessage>& messages);
// The spool's lines as stored (escaped), each without its line feed.
bool ReadMessageSpoolLines(std::vector<std::string>& lines);
// Empties the spool; false when it cannot be written.
bool ClearMessageSpool();

// The escaping of a spool field, and back.
std::string EscapeSpoolField(const std::string& field);
std::string UnescapeSpoolField(const std::string& field);

}  // namespace platform
