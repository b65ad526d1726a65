/*
 * Installs the built-in images one by one. It makes sure the directory exists, skips each name
 * already found there, writes the others through an atomic replace, and counts the writes, logging
 * each failure and a summary of what was written.
 */
#include "service/web/web_images.h"

#include <string>
#include <vector>

#include "interfaces/kvPXLog/kvPXLog.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

constexpr const char* kModule = "kvPXWebSvr";
constexpr const char* kFunction = "InstallWebImages";

// Whether the directory holds an entry of that name in any letter case (as the platform finds names).
bool HasImage(const std::string& directory, const char* name) {
    std::vector<platform::FindData> found;
    return platform::FindFiles(directory + "\\" + name, found) && !found.empty();
}

}  // namespace

int InstallWebImages(const char* imagesDirectory) {
    // A null or empty directory writes nothing and logs nothing.
    if (!imagesDirectory || !*imagesDirectory) return 0;
    const std::string directory = imagesDirectory;
    // The directory is created only when absent; if that fails, the error is logged and no image
    // is tried.
    if (!platform::DirectoryExists(directory) && !platform::CreateDirectory(directory)) {
        kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "sssi",
                      "Unable to create the images directory ", imagesDirectory,
                      ". Error: ", int(platform::GetLastError()));
        return 0;
    }
    int written = 0;
    for (size_t i = 0; i < kEmbeddedImageCount; ++i) {
        const EmbeddedImage& image = kEmbeddedImages[i];
        // A failed search counts as absent, so the image is then written.
        if (HasImage(directory, image.name)) continue;
        const std::string path = directory + "\\" + image.name;
        const std::string bytes(reinterpret_cast<const char*>(image.data), image.size);
        // A failed write is logged with the platform's last error and is not counted.
        if (!platform::ReplaceFileAtomically(path, bytes)) {
            kvPXLog_Write(KVPXLOG_ERROR, 0, 0, kModule, kFunction, "sssi", "Unable to write the image ",
                          path.c_str(), ". Error: ", int(platform::GetLastError()));
            continue;
        }
        ++written;
    }
    // The summary is logged only when at least one image was written.
    if (written > 0) {
        kvPXLog_Write(KVPXLOG_INFORMATION, 0, 0, kModule, kFunction, "iss", written,
                      " images of the web pages were missing and have been written to ", imagesDirectory);
    }
    return written;
}
