// A sample dialog and property sheet built the way the utility's dialogs and pages are: control tables,
// handlers, a loaded flag, the one-shot refusal latch of a check list, data exchange, modal children,
// message boxes, a timer and extra sheet buttons. Tests drive them; the screenshot tool shows them.
#pragma once

#include <string>
#include <vector>

#include "config/framework/dialog.h"

namespace sample {

// Events the sample writes for the tests: applies, modal results, handler runs.
extern std::vector<std::string> g_log;

// A small child dialog: one edit (4001) exchanged with `value`.
class ChildDialog : public framework::Dialog {
  public:
    ChildDialog();
    void DoDataExchange(framework::DataExchange& dx) override;
    std::string value;
};

// Every control kind in one dialog. 3008 "Details..." runs ChildDialog modally and puts its text into
// 3001; 3002 is an integer exchanged with `count`.
class SampleDialog : public framework::Dialog {
  public:
    SampleDialog();
    bool OnInitDialog() override;
    void DoDataExchange(framework::DataExchange& dx) override;
    std::string name = "abc";
    int count = 5;
    int enabled = 1;
};

struct Entry {
    std::string name;
    int count = 1;  // shown count, must be at least 1
    int response = 0;
    std::string command;  // required for responses 3 and 4
    bool enabled = false;
    int hour = 0, minute = 0;
};

// A check list page: list view 1013 with check boxes; count 1012, response 1039, command 1238, time
// 1060 and interval 1000 show the selected entry. Validation: count >= 1, command for responses 3-4.
class CheckListPage : public framework::PropertyPage {
  public:
    explicit CheckListPage(int index);
    bool OnInitDialog() override;
    bool OnKillActive() override;
    void OnOK() override;
    intptr_t OnQuerySiblings(intptr_t wParam, intptr_t lParam) override;
    void OnHelp() override { g_log.push_back("help " + Caption()); }

    std::vector<Entry> entries;
    int loaded = 0;
    int latch = 1;  // armed: the next losing-focus change validates

  private:
    void ShowEntry(int item);
    void SaveEntry(int item);
    bool Validate();
    void MarkModifiedIfLoaded() {
        if (loaded) SetModified(true);
    }
    bool OnItemChanging(const framework::ItemChange& c);
    void OnItemChanged(const framework::ItemChange& c);
    void ApplyTail();
    int index_;
};

// Options: check box 2001, radios 2002/2003, sorted multi-select list box 2004, multi-line edit 2005,
// password 2006, icon 2007, drop-down list with item icons 2008, Browse 2009 (file dialog), integer
// 2010 exchanged with `hours` (a text that is not a number is refused by the data exchange).
class OptionsPage : public framework::PropertyPage {
  public:
    explicit OptionsPage(int index);
    bool OnInitDialog() override;
    void DoDataExchange(framework::DataExchange& dx) override;
    void OnOK() override;
    intptr_t OnQuerySiblings(intptr_t wParam, intptr_t lParam) override;
    int hours = 24;
    int logging = 0;
    int loaded = 0;

  private:
    int index_;
};

// A page with texts only.
class PlainPage : public framework::PropertyPage {
  public:
    explicit PlainPage(int index);
    bool OnApply() override;
    void OnOK() override { g_log.push_back("apply " + Caption()); }
    intptr_t OnQuerySiblings(intptr_t wParam, intptr_t lParam) override {
        return (wParam == 2 && lParam < index_) ? 1 : 0;
    }
    bool refuseApply = false;  // tests: this page refuses to be applied

  private:
    int index_;
};

// The sheet: pages "Service && Checks", "Options", "About"; extra icon buttons 101 "Reports..." and 102
// "Start..."/"Stop..." at the bottom left; timer 1 (20 s) refreshes 102 from `running`; Cancel with
// Apply enabled asks "Discard the changes?" (No keeps the sheet).
class SampleSheet : public framework::PropertySheet {
  public:
    SampleSheet();
    ~SampleSheet() override { DestroyWindow(); }  // the pages are members: they go first
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnTimer(int timerId) override;
    bool running = false;
    CheckListPage checks{0};
    OptionsPage options{1};
    PlainPage about{2};

  private:
    void ShowState();
};

}  // namespace sample
