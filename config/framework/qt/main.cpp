// kvpxCfgScreens [directory]: saves PNGs of the framework's sample dialog and of each page of the sample
// sheet (sample_dialog.png, sample_sheet_<n>.png) into the directory (default: the current one).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/framework/qt/qt_backend.h"
#include "config/framework/sample/sample.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    platform::IgnoreBrokenPipes();
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::string dir = argc > 1 ? argv[1] : ".";
    framework::qt::QtBackend backend;
    framework::ScriptedServices boxes;  // the samples show no box while they are photographed
    framework::SetBackend(&backend);
    framework::SetServices(&boxes);
    int failures = 0;
    auto save = [&](const framework::Dialog& d, const std::string& name) {
        std::string path = dir + "/" + name;
        if (backend.SavePng(d, path)) {
            std::printf("%s\n", path.c_str());
        } else {
            std::fprintf(stderr, "kvpxCfgScreens: cannot write %s\n", path.c_str());
            ++failures;
        }
    };
    {
        sample::SampleDialog dialog;
        dialog.Create();
        save(dialog, "sample_dialog.png");
        dialog.DestroyWindow();
    }
    {
        sample::SampleSheet sheet;
        sheet.Create();
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            sheet.SetActivePage(i);
            save(sheet, "sample_sheet_" + std::to_string(i) + ".png");
        }
        sheet.DestroyWindow();
    }
    framework::SetServices(nullptr);
    framework::SetBackend(nullptr);
    return failures ? 1 : 0;
}
