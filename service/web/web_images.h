// The images that the pages, templates and error replies of the web server show (the banner, the rules,
// the logos, the bullet and the section icons). They are drawn for this program (resources/images) and
// built into it, so that the server can put them into the images directory when they are missing there.
#pragma once

#include <cstddef>

// One image as the build embeds it: its file name in the images directory and its bytes.
struct EmbeddedImage {
    const char* name;
    const unsigned char* data;
    size_t size;
};
extern const EmbeddedImage kEmbeddedImages[];
extern const size_t kEmbeddedImageCount;

// Writes each built-in image that the images directory (Windows form; created when missing) lacks; an
// image that is there under its name in any letter case is the administrator's and is left alone. Each
// file is written whole or not at all. A file that cannot be written is logged (module "kvPXWebSvr",
// function InstallWebImages) and the rest go on. Returns the number of images written.
int InstallWebImages(const char* imagesDirectory);
