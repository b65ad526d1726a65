// Alert message files (the ULV*.err files that monitors write and the alert thread reads) of any content,
// read the way every alert channel reads them.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "service/alerting/alert_details.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = kvpxfuzz::HostRoot() + "/ULV00001.err";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    AlertDetails details;
    FillAlertDetailsFromFile(file, details);
    if (details.title.size() >= kAlertDetailTextSize || details.info1.size() >= kAlertDetailTextSize)
        __builtin_trap();
    return 0;
}
