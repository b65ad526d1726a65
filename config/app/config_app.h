// The configuration utility's application object and main frame: start-up, the choice of the server
// whose monitor is configured (command line or server-name dialog), the connection of the registry
// library to that server, and the minimised main window that runs the property sheet.
#pragma once

#include <string>

#include "config/framework/dialog.h"

// The server being configured (empty: the local computer), at most 259 characters. Set once during
// start-up; read by the sheet's title, the service controller, Reports and the Disk Space page.
const std::string& ConfiguredServerName();
void SetConfiguredServerName(const std::string& name);

inline constexpr const char* kFrameTitle = "Kolvane Pyxon File and Print Configuration Utility";

class CMainFrame : public framework::FrameWindow {
  public:
    CMainFrame();
    // Creates the (empty) main window with its title and small icon.
    void OnCreate();
    // Builds the pages, the controller and the sheet, runs the sheet modally and closes the frame.
    // Returns the sheet's result.
    int RunPropertySheet();
    void OnAppAbout();
};

class CConfigUtilityApp : public framework::Application {
  public:
    CConfigUtilityApp();
    // false ends the program at once (no server chosen, or it cannot be reached); true after the sheet.
    bool InitInstance() override;
    CMainFrame& Frame() { return frame_; }

  private:
    CMainFrame frame_;
};
