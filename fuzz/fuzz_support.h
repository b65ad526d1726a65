// Shared by the fuzz targets: a host root of their own, and a loopback peer that answers every
// connection with given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvpxfuzz {

// A temporary host root for the whole run (made once, removed at exit), so that nothing a target reads
// or writes touches a real one.
const std::string& HostRoot();

// A listener on 127.0.0.1 (port 0) that plays a server for one client at a time from the bytes last
// given to SetReplies: they are cut at each 0x1E byte into replies; the first is sent on connecting, each
// next one when the client has sent something (or has been quiet for a moment), and after the last one
// the peer ends its side and reads what the client sends until it closes.
class ReplyPeer {
  public:
    static ReplyPeer& Get();
    int port() const { return port_; }
    void SetReplies(const uint8_t* data, size_t size);

  private:
    ReplyPeer();
    void Serve();
    int listener_ = -1;
    int port_ = 0;
};

}  // namespace kvpxfuzz
