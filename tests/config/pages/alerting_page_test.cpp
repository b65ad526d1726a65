// The Alerting page driven as a person would: contacts added, edited and removed through their dialog
// (levels, schedules with the time pickers, own mail servers), the default e-mail settings and the
// message settings, the exact values written under CV\Contacts and CV\AlertEngine, the refusals, the
// reversed order after each load and apply, Alert Engine entries with their files created and edited,
// and round trips in which the service's own readers (BuildRecipientList, the Alert Engine's entry
// loading and its SysLog sender) use what the page wrote.
#include "config/pages/alerting_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <functional>

#include "common/registry_check.h"
#include "config/framework/qt/qt_backend.h"
#include "config/pages/alert_engine_templates.h"
#include "config/pages/alert_tests.h"
#include "config/pages/alerting_dialogs.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "service/alerting/alert_engine.h"
#include "service/alerting/contacts.h"
#include "tests/config/pages/pages_test_support.h"
#include "tests/service/alerting/alert_engine_peers.h"

namespace {

using namespace framework;
using namespace alertingids;
using pagetest::kRestartCaption;
using pagetest::kRestartQuestion;

// One contact as a person would enter it in the contact dialog. mail false selects a network
// message, and the own server fields are typed only when they are not empty.
struct Contact {
    bool mail = true;
    std::string address;
    std::string server, port, sender;  // the contact's own
    std::vector<int> levels;           // list indexes (level - 1)
    bool daily = false;
    bool schedule = false;
    int startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
    std::vector<int> days;  // 0 Sunday ... 6 Saturday
};

// One Alert Engine entry as entered in its dialog. kind is the index chosen in the kind list,
// where the tests below show 3 as SMTP and 4 as HTTP. levels are list indexes, as for contacts.
struct Entry {
    std::string path;
    int kind = 0;
    std::vector<int> levels;
    bool schedule = false;
    int startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
    std::vector<int> days;
};

class AlertingPageTest : public pagetest::PageTest {
  protected:
    AlertingPageTest() {
        // C: is the test's own root, so that Windows paths of script files stay inside it.
        platform::MapDrive("C:", root.path(), platform::kDriveFixed);
    }
    // Open does not release an earlier page. Reopen does, releasing the sheet before the page
    // whose raw pointer it holds.
    void Open(const std::string& server = "") {
        page = std::make_unique<CMonitorAlertingPage>(SheetContext{server});
        sheet = std::make_unique<PropertySheet>("Sheet");
        sheet->AddPage(page.get());
        driver.Open(*sheet);
    }
    // The new load re-reads what Apply wrote, which is how the tests see the reversal each load
    // makes.
    void Reopen() {
        sheet.reset();
        page.reset();
        Open();
    }
    // Apply asks whether to restart. The box appears during PressApply, so its answer, No, is
    // registered first.
    void ApplyAnsweringNo() {
        driver.ExpectBox(kRestartQuestion, IDNO, kRestartCaption);
        driver.PressApply();
    }
    ListView& Contacts() { return page->GetListView(kContactList); }
    ListView& Scripts() { return page->GetListView(kScriptList); }
    // Every column of every row, "|"-joined.
    static std::vector<std::string> Rows(ListView& list) {
        std::vector<std::string> rows;
        for (int r = 0; r < list.GetItemCount(); ++r) {
            std::string row;
            // The first column has no leading separator; every later column is preceded by "|".
            for (int c = 0; c < list.GetColumnCount(); ++c) row += (c ? "|" : "") + list.GetItemText(r, c);
            rows.push_back(row);
        }
        return rows;
    }

    // Levels are list indexes, so index 0 is level 1. The schedule box is clicked only when a
    // schedule is wanted, then both times and the days, whose check boxes follow kSunday in day
    // order from Sunday.
    void TypeLevelsAndSchedule(const std::vector<int>& levels, bool schedule, int sh, int sm, int eh, int em,
                               const std::vector<int>& days) {
        for (int level : levels) driver.Choose(kLevels, level);
        if (!schedule) return;
        driver.Click(kSchedule);
        driver.SetTime(kStartTime, sh, sm);
        driver.SetTime(kEndTime, eh, em);
        for (int d : days) driver.Click(kSunday + d);
    }
    void FillContact(const Contact& c) {
        // Clicking kUseNetSend switches the dialog to a network message before the address is
        // typed.
        if (!c.mail) driver.Click(kUseNetSend);
        driver.Type(kAddress, c.address);
        if (!c.server.empty()) driver.Type(kContactServer, c.server);
        if (!c.port.empty()) driver.Type(kContactPort, c.port);
        if (!c.sender.empty()) driver.Type(kContactSender, c.sender);
        if (c.daily) driver.Click(kDailyReport);
        TypeLevelsAndSchedule(c.levels, c.schedule, c.startHour, c.startMinute, c.endHour, c.endMinute,
                              c.days);
    }
    void AddContact(const Contact& c) {
        // The contact is copied into the handler, which runs when the click below opens the
        // dialog.
        driver.AnswerModal(kAddContactCaption, [this, c](Dialog&) {
            FillContact(c);
            driver.PressOK();
        });
        driver.Click(kAdd);
    }
    void FillEntry(const Entry& e) {
        driver.Type(kScriptPath, e.path);
        driver.Choose(kKind, e.kind);
        TypeLevelsAndSchedule(e.levels, e.schedule, e.startHour, e.startMinute, e.endHour, e.endMinute,
                              e.days);
    }
    void AddEntry(const Entry& e) {
        driver.AnswerModal(kAddScriptCaption, [this, e](Dialog&) {
            FillEntry(e);
            driver.PressOK();
        });
        driver.Click(kAdd2);
    }
    // The page checks these default e-mail fields on Apply when an e-mail contact exists; tests
    // that add e-mail contacts fill them first.
    void DefaultMailSettings() {
        driver.Replace(kServer, "mail.example.com");
        driver.Replace(kPort, "25");
        driver.Replace(kSender, "monitor@example.com");
    }
    static void Store(const char* key, const std::vector<std::pair<std::string, std::string>>& strings,
                      const std::vector<std::pair<std::string, DWORD>>& numbers = {}) {
        // The key creation must return 1; values are then stored in the order given, strings
        // before numbers.
        ASSERT_EQ(kvPXREG_CreateKey(key), 1);
        for (const auto& [name, value] : strings) kvPXREG_WriteString(key, name.c_str(), value.c_str());
        for (const auto& [name, value] : numbers) kvPXREG_WriteDword(key, name.c_str(), value);
    }
    // Asks the service's own reader for the recipients of a level mask and kind, into a buffer of
    // kRecipientListSize characters.
    static std::string Recipients(DWORD mask, int kind) {
        char list[kRecipientListSize] = "";
        BuildRecipientList(mask, kind, list, sizeof list);
        return list;
    }

    std::unique_ptr<CMonitorAlertingPage> page;
    std::unique_ptr<PropertySheet> sheet;
};

// ---- contacts ----

TEST_F(AlertingPageTest, StoredContactsAreShownEMailFirstEachKindReversedWithoutMarkingThePage) {
    // Levels are bit masks: 517 = 1 + 4 + 512 gives levels 1, 3 and 10, and 6 = 2 + 4 gives levels
    // 2 and 3.
    Store(kContactsKeyPath,
          {{"EMail1", "a@example.com"},
           {"EMail2", "b@example.com"},
           {"EMailMask2", "0111110"},
           {"EMailStartTime2", "08:00"},
           {"EMailEndTime2", "17:30"},
           {"EMailServer2", "smtp2"},
           {"EMailSender2", "px@example.com"},
           {"NetSend1", "OPS"},
           {"E-Mail Server", "mail.example.com"},
           {"Sender", "monitor@example.com"},
           {"NetSend Server", "FS1"},
           {"TitleText", "T <$$SERVER>"},
           {"MessageText", "M <$$ERROR>"}},
          {{"EMailLevel1", 1},
           {"EMailLevel2", 517},
           {"DailyReport2", 1},
           {"EMailPortNo2", 2525},
           {"NetSendLevel1", 6}});
    Open();
    // Worked: EMail2 comes first and EMail1 second, and network contacts follow all e-mail rows.
    // The columns are address, daily report, levels, kind, day mask, start, end, own server, port
    // and sender; daily report stays empty for a network contact.
    EXPECT_EQ(Rows(Contacts()),
              (std::vector<std::string>{
                  "b@example.com|Y|1,3,10|EMAIL|0111110|08:00|17:30|smtp2|2525|px@example.com",
                  "a@example.com|N|1|EMAIL||||||",
                  "OPS||2,3|NETSEND||||||",
              }));
    // The row's item data keeps the raw mask, here 517.
    EXPECT_EQ(Contacts().GetItemData(0), 517);
    EXPECT_EQ(Contacts().GetColumn(0).heading, "Address");
    EXPECT_EQ(Contacts().GetColumn(2).width, 75);
    // The day mask column has width 0, so it stays in the row but is not shown.
    EXPECT_EQ(Contacts().GetColumn(4).width, 0);
    EXPECT_EQ(Contacts().GetSelectedItem(), 0);
    EXPECT_EQ(page->GetDlgItemText(kServer), "mail.example.com");
    EXPECT_EQ(page->GetDlgItemText(kPort), "25");  // missing: shown as 25
    // The default server takes at most 49 characters and the port at most 8.
    EXPECT_EQ(page->GetEdit(kServer).GetLimitText(), 49);
    EXPECT_EQ(page->GetEdit(kPort).GetLimitText(), 8);
    EXPECT_EQ(page->NetSendServer(), "FS1");
    EXPECT_EQ(page->TitleText(), "T <$$SERVER>");
    // Loading fills the controls without marking the page, so Apply stays off until a change is
    // made.
    EXPECT_FALSE(page->IsModified());
    EXPECT_FALSE(sheet->IsApplyEnabled());
    driver.Replace(kSender, "other@example.com");
    EXPECT_TRUE(sheet->IsApplyEnabled());  // the default fields mark the page at once
}

TEST_F(AlertingPageTest, ContactsAddedThroughTheDialogAreWrittenExactlyAndTheServiceReadsThem) {
    Open();
    // With no contacts, Edit, Remove and Test are disabled; adding the first contact enables Edit,
    // as checked below.
    EXPECT_FALSE(page->Item(kEdit).IsWindowEnabled());
    EXPECT_FALSE(page->Item(kRemove).IsWindowEnabled());
    EXPECT_FALSE(page->Item(kTest).IsWindowEnabled());
    DefaultMailSettings();
    Contact alice;
    alice.address = "alice@example.com";
    // The leading space is trimmed; the value written is "smtp2.example.com".
    alice.server = " smtp2.example.com";
    alice.port = "2525";
    alice.sender = "px@example.com";
    // Indexes 0, 2 and 9 are levels 1, 3 and 10, written as 1 + 4 + 512 = 517. Days 1–5 give the
    // mask "0111110", Sunday first.
    alice.levels = {0, 2, 9};
    alice.daily = true;
    alice.schedule = true;
    alice.startHour = 8, alice.endHour = 17, alice.endMinute = 30;
    alice.days = {1, 2, 3, 4, 5};
    AddContact(alice);
    Contact ops;
    ops.mail = false;
    ops.address = "OPS-CONSOLE";
    // Index 1 is level 2, written as NETSENDLEVEL1=2.
    ops.levels = {1};
    AddContact(ops);
    Contact bob;
    bob.address = "bob@example.com";
    bob.levels = {0};
    // Without an own server, this contact is written with an empty server and sender and port 0.
    AddContact(bob);
    EXPECT_TRUE(page->Item(kEdit).IsWindowEnabled());
    // The message settings dialog sets the network message server and the custom title and text;
    // they are written with the contacts on Apply.
    driver.AnswerModal(kMessageSettingsCaption, [&](Dialog&) {
        driver.Type(kNetSendServer, "FS1");
        driver.Type(kTitle, "Alert on <$$SERVER>");
        driver.Type(kText, "<$$ERROR>\r\nat <$$TIMELOGGED>");
        driver.PressOK();
    });
    driver.Click(kMessageSettings);
    ApplyAnsweringNo();

    // Each contact writes its whole family of values, empty ones included. E-mail and network
    // contacts are numbered separately, here in the order they were added.
    EXPECT_EQ(Values(kContactsKeyPath),
              (std::vector<std::string>{"EMAIL1=\"alice@example.com\"",
                                        "EMAILLEVEL1=517",
                                        "DAILYREPORT1=1",
                                        "EMAILMASK1=\"0111110\"",
                                        "EMAILSTARTTIME1=\"08:00\"",
                                        "EMAILENDTIME1=\"17:30\"",
                                        "EMAILSERVER1=\"smtp2.example.com\"",
                                        "EMAILPORTNO1=2525",
                                        "EMAILSENDER1=\"px@example.com\"",
                                        "NETSEND1=\"OPS-CONSOLE\"",
                                        "NETSENDLEVEL1=2",
                                        "NETSENDMASK1=\"\"",
                                        "NETSENDSTARTTIME1=\"\"",
                                        "NETSENDENDTIME1=\"\"",
                                        "EMAIL2=\"bob@example.com\"",
                                        "EMAILLEVEL2=1",
                                        "DAILYREPORT2=0",
                                        "EMAILMASK2=\"\"",
                                        "EMAILSTARTTIME2=\"\"",
                                        "EMAILENDTIME2=\"\"",
                                        "EMAILSERVER2=\"\"",
                                        "EMAILPORTNO2=0",
                                        "EMAILSENDER2=\"\"",
                                        "E-Mail Server=\"mail.example.com\"",
                                        "E-Mail Server Port=25",
                                        "Sender=\"monitor@example.com\"",
                                        "NetSend Server=\"FS1\"",
                                        "TitleText=\"Alert on <$$SERVER>\"",
                                        "MessageText=\"<$$ERROR>\r\nat <$$TIMELOGGED>\""}));
    // RegistryFaults checks what was written against the registry schema; no faults are expected.
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});
    EXPECT_FALSE(sheet->IsApplyEnabled());

    // The service's recipient lists: levels and the schedule decide, names match without regard to case.
    platform::ScopedFakeClock clock;
    clock->SetLocal(2024, 6, 3, 9, 0, 0);  // a Monday, inside alice's window
    // An e-mail recipient with an own server is listed as address~server~sender~port, one without
    // as its address alone, and recipients are joined by commas.
    EXPECT_EQ(Recipients(1, kRecipientEMail),
              "alice@example.com~smtp2.example.com~px@example.com~2525,"
              "bob@example.com");
    // Mask 4 is level 3, which only the first contact has.
    EXPECT_EQ(Recipients(4, kRecipientEMail), "alice@example.com~smtp2.example.com~px@example.com~2525");
    EXPECT_EQ(Recipients(2, kRecipientNetworkMessage), "OPS-CONSOLE");
    // The network contact has level 2 only, so level 1 finds no one.
    EXPECT_EQ(Recipients(1, kRecipientNetworkMessage), "");
    clock->SetLocal(2024, 6, 2, 9, 0, 0);  // Sunday
    // The Sunday bit of "0111110" is 0, so only the contact without a schedule remains.
    EXPECT_EQ(Recipients(1, kRecipientEMail), "bob@example.com");
    clock->SetLocal(2024, 6, 3, 17, 31, 0);  // Monday, after the window
    // 17:31 is past the 17:30 end of the window.
    EXPECT_EQ(Recipients(1, kRecipientEMail), "bob@example.com");
}

TEST_F(AlertingPageTest, TheContactDialogRefusesInOrderAndKeepsItsFieldsUntilOk) {
    // act sets the dialog up for one refusal. answer is the button given to the box, and focus is
    // the control expected to hold the focus after the refusal.
    struct Case {
        const char* name;
        std::function<void()> act;  // inside the dialog, after an address was typed
        const char* box;            // the refusal expected on OK (nullptr: accepted)
        int answer;
        int focus;
    };
    // Each case fills in what earlier refusals asked for, so it reaches only its own check. For
    // example, "no level" has no own server, so it passes the port and sender checks and stops at
    // the levels.
    const std::vector<Case> cases = {
        {"blank address", [&] { driver.Replace(kAddress, "   "); }, "You must enter a valid New Contact",
         IDOK, kAddress},
        {"own server without port", [&] { driver.Type(kContactServer, "smtp2"); },
         "Please enter a valid Port no ", IDOK, kContactPort},
        {"port 32768",
         [&] {
             driver.Type(kContactServer, "smtp2");
             // 32768 is refused here and 32767 accepted below, so the own port must be at most
             // 32767.
             driver.Type(kContactPort, "32768");
         },
         "Please enter a valid Port no ", IDOK, kContactPort},
        {"port without sender",
         [&] {
             driver.Type(kContactServer, "smtp2");
             driver.Type(kContactPort, "32767");
         },
         "You must enter a valid Sender's Address", IDOK, kContactSender},
        {"sender without @, No",
         [&] {
             driver.Type(kContactServer, "smtp2");
             driver.Type(kContactPort, "1");
             driver.Type(kContactSender, "monitor");
         },
         "does not appear to be in the correct format", IDNO, kContactSender},
        {"no level", [&] {}, "Please select at least one Alert Level... ", IDOK, kLevels},
        {"equal times",
         [&] {
             driver.Choose(kLevels, 0);
             driver.Click(kSchedule);
             driver.SetTime(kStartTime, 8, 0);
             driver.SetTime(kEndTime, 8, 0);
             driver.Click(kSunday);
         },
         "The Start and End Times cannot be the same... ", IDOK, kStartTime},
        {"no day",
         [&] {
             driver.Choose(kLevels, 0);
             driver.Click(kSchedule);
             // Only the end time is set and no day is ticked, so the missing day is what is
             // refused.
             driver.SetTime(kEndTime, 8, 0);
         },
         "Please select a day... ", IDOK, kSunday},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.AnswerModal(kAddContactCaption, [&](Dialog& dialog) {
            driver.Type(kAddress, "x@example.com");
            c.act();
            if (std::string(c.name) == "sender without @, No") driver.Choose(kLevels, 0);
            driver.ExpectBox(c.box, c.answer);
            driver.PressOK();
            // After a refusal the dialog stays open with the focus on the field at fault; Cancel
            // then leaves without adding a row.
            EXPECT_TRUE(driver.IsOpen(dialog));
            EXPECT_EQ(dialog.GetFocusId(), c.focus);
            driver.PressCancel();
        });
        driver.Click(kAdd);
        EXPECT_EQ(Contacts().GetItemCount(), 0);
    }
    // Refused and cancelled dialogs leave the page unmodified.
    EXPECT_FALSE(page->IsModified());

    // Accepted: port 32767 with a sender answered Yes; equal times with the schedule off are not checked
    // and leave the schedule columns empty; without an own server the port is emptied.
    driver.AnswerModal(kAddContactCaption, [&](Dialog&) {
        driver.Type(kAddress, "x@example.com");
        driver.Type(kContactServer, "smtp2");
        driver.Type(kContactPort, "32767");
        driver.Type(kContactSender, "monitor");
        // Index 4 is level 5. The format question is answered Yes, which accepts a sender without
        // an @.
        driver.Choose(kLevels, 4);
        driver.ExpectBox("Are you sure this is the correct address ?", IDYES);
        driver.PressOK();
    });
    driver.Click(kAdd);
    driver.AnswerModal(kAddContactCaption, [&](Dialog&) {
        driver.Type(kAddress, "y@example.com");
        // A port without an own server is dropped: the row's port column stays empty.
        driver.Type(kContactPort, "99");
        // kSelectAll selects every level, shown as 1 to 10.
        driver.Click(kSelectAll);
        driver.PressOK();
    });
    driver.Click(kAdd);
    EXPECT_EQ(Rows(Contacts()),
              (std::vector<std::string>{"x@example.com|N|5|EMAIL||||smtp2|32767|monitor",
                                        "y@example.com|N|1,2,3,4,5,6,7,8,9,10|EMAIL||||||"}));
    EXPECT_TRUE(page->IsModified());
}

TEST_F(AlertingPageTest, EditingRewritesTheRowInPlaceAndSwitchingToNetSendDropsTheMailFields) {
    // The first contact is stored with level mask 3 (levels 1 and 2), Sunday and Saturday in its
    // day mask, and a window from 22:00 to 06:15 that crosses midnight.
    Store(kContactsKeyPath,
          {{"EMail1", "a@example.com"},
           {"EMailMask1", "1000001"},
           {"EMailStartTime1", "22:00"},
           {"EMailEndTime1", "06:15"},
           {"EMailServer1", "smtp2"},
           {"EMailSender1", "px@example.com"},
           {"EMail2", "b@example.com"},
           {"E-Mail Server", "mail"},
           {"Sender", "m@example.com"}},
          {{"EMailLevel1", 3}, {"DailyReport1", 1}, {"EMailPortNo1", 2525}, {"EMailLevel2", 1}});
    Open();
    // The dialog is filled from the row; OK without a change does not mark the page.
    driver.AnswerModal(kAddContactCaption, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(kAddress), "a@example.com");
        EXPECT_EQ(d.IsDlgButtonChecked(kUseEMail), 1);
        EXPECT_EQ(d.IsDlgButtonChecked(kDailyReport), 1);
        EXPECT_EQ(d.GetDlgItemText(kContactServer), "smtp2");
        EXPECT_EQ(d.GetDlgItemText(kContactPort), "2525");
        // Mask 3 shows as list indexes 0 and 1.
        EXPECT_EQ(d.GetListBox(kLevels).GetSelItems(), (std::vector<int>{0, 1}));
        EXPECT_EQ(d.IsDlgButtonChecked(kSchedule), 1);
        EXPECT_EQ(d.GetPicker(kStartTime).GetWindowText(), "22:00");
        EXPECT_EQ(d.GetPicker(kEndTime).GetWindowText(), "06:15");
        for (int day = 0; day < 7; ++day)
            EXPECT_EQ(d.IsDlgButtonChecked(kSunday + day), day == 0 || day == 6);
        EXPECT_EQ(d.GetFocusId(), kAddress);
        driver.PressOK();
    });
    // Row 1 is the first stored contact, because the load shows the last stored one first.
    driver.DoubleClick(kContactList, 1);
    EXPECT_FALSE(page->IsModified());

    driver.AnswerModal(kAddContactCaption, [&](Dialog& d) {
        // Switching to a network message clears and disables the daily report and the own server
        // fields.
        driver.Click(kUseNetSend);
        EXPECT_EQ(d.IsDlgButtonChecked(kDailyReport), 0);
        EXPECT_FALSE(d.Item(kDailyReport).IsWindowEnabled());
        for (int id : {kContactServer, kContactPort, kContactSender}) {
            EXPECT_FALSE(d.Item(id).IsWindowEnabled()) << id;
            EXPECT_EQ(d.GetDlgItemText(id), "") << id;
        }
        driver.Click(kSchedule);  // off: the times and days go
        EXPECT_FALSE(d.Item(kStartTime).IsWindowEnabled());
        driver.Replace(kAddress, "OPS");
        driver.PressOK();
    });
    // ClickRow followed by Edit opens the same dialog as the double-click did.
    driver.ClickRow(kContactList, 1);
    driver.Click(kEdit);
    EXPECT_EQ(Rows(Contacts()),
              (std::vector<std::string>{"b@example.com|N|1|EMAIL||||||", "OPS||1,2|NETSEND||||||"}));
    EXPECT_TRUE(page->IsModified());
    ApplyAnsweringNo();
    // The network contact's levels 1 and 2 are written as NETSENDLEVEL1=3, and the remaining
    // e-mail contact is renumbered 1.
    EXPECT_EQ(Values(kContactsKeyPath),
              (std::vector<std::string>{
                  "E-Mail Server=\"mail\"", "Sender=\"m@example.com\"", "EMAIL1=\"b@example.com\"",
                  "EMAILLEVEL1=1",          "DAILYREPORT1=0",           "EMAILMASK1=\"\"",
                  "EMAILSTARTTIME1=\"\"",   "EMAILENDTIME1=\"\"",       "EMAILSERVER1=\"\"",
                  "EMAILPORTNO1=0",         "EMAILSENDER1=\"\"",        "NETSEND1=\"OPS\"",
                  "NETSENDLEVEL1=3",        "NETSENDMASK1=\"\"",        "NETSENDSTARTTIME1=\"\"",
                  "NETSENDENDTIME1=\"\"",   "E-Mail Server Port=25",    "NetSend Server=\"\"",
                  "TitleText=\"\"",         "MessageText=\"\""}));
}

TEST_F(AlertingPageTest, EachApplyReversesTheNumbersOfAKindAndRemovingAllDeletesEveryFamily) {
    Store(kContactsKeyPath,
          {{"EMail1", "a"},
           {"EMail2", "b"},
           {"NetSend1", "n1"},
           {"NetSend2", "n2"},
           {"NetSendMask2", "1111111"},
           {"NetSendStartTime2", "01:00"},
           {"NetSendEndTime2", "02:00"}},
          {{"EMailLevel1", 1}, {"EMailLevel2", 2}, {"NetSendLevel1", 1}, {"NetSendLevel2", 1}});
    kvPXREG_WriteString(kContactsKeyPath, "E-Mail Server", "mail");
    kvPXREG_WriteString(kContactsKeyPath, "Sender", "m@x");
    Open();
    // Each kind is shown reversed: b before a, n2 before n1.
    EXPECT_EQ(Contacts().GetItemText(0, 0), "b");
    EXPECT_EQ(Contacts().GetItemText(2, 0), "n2");
    // A change to the port marks the page, so Apply writes the lists as they are shown.
    driver.Replace(kPort, "26");
    ApplyAnsweringNo();
    auto value = [](const char* name) {
        char text[64] = "";
        kvPXREG_ReadString(kContactsKeyPath, name, text, sizeof text, nullptr);
        return std::string(text);
    };
    // Apply numbers the rows as shown, so b becomes 1 and a becomes 2. n2's schedule moves with it
    // to number 1, and number 2 gets an empty mask.
    EXPECT_EQ(value("EMail1"), "b");
    EXPECT_EQ(value("EMail2"), "a");
    EXPECT_EQ(value("NetSend1"), "n2");
    EXPECT_EQ(value("NetSendMask1"), "1111111");
    EXPECT_EQ(value("NetSendMask2"), "");
    Reopen();
    EXPECT_EQ(Contacts().GetItemText(0, 0), "a");  // reversed again by the next load
    EXPECT_EQ(Contacts().GetItemText(2, 0), "n1");

    // Remove: without a selection an information box; each removal selects the row now in its place.
    Contacts().SetItemState(0, 0, kSelected | kFocused);
    driver.ExpectBox("No Item is selected for deletion.");
    driver.Click(kRemove);
    driver.ExpectBox("No Item is selected ...");
    driver.Click(kEdit);
    // Removing the last row, index 3, selects the row that is now last, index 2.
    driver.ClickRow(kContactList, 3);
    driver.Click(kRemove);
    EXPECT_EQ(Contacts().GetSelectedItem(), 2);
    while (Contacts().GetItemCount() > 0) driver.Click(kRemove);
    for (int id : {kRemove, kEdit, kTest}) EXPECT_FALSE(page->Item(id).IsWindowEnabled());
    ApplyAnsweringNo();  // no e-mail contact: the default settings are not checked
    // Every numbered family is deleted; only the six page-wide settings are written, with the port
    // now 26.
    EXPECT_EQ(Values(kContactsKeyPath),
              (std::vector<std::string>{"E-Mail Server=\"mail\"", "Sender=\"m@x\"", "E-Mail Server Port=26",
                                        "NetSend Server=\"\"", "TitleText=\"\"", "MessageText=\"\""}));
}

TEST_F(AlertingPageTest, AnEMailContactRequiresTheDefaultSettingsWhenThePageIsLeft) {
    Open();
    // The port is cleared before the e-mail contact is added, so Apply finds each default field
    // wrong in turn.
    driver.Clear(kPort);
    Contact own;
    own.address = "a@example.com";
    own.server = "smtp2";
    own.port = "25";
    own.sender = "p@example.com";
    own.levels = {0};
    AddContact(own);
    struct Step {
        int field;
        const char* text;
        const char* box;
        int answer;
    };
    // Each refusal keeps the page; the field is then filled and the next check refuses.
    const std::vector<Step> steps = {
        {kServer, "mail", "You must enter a valid Default E-Mail Server", IDOK},
        {kPort, "0", "Please enter the default port for your SMTP server.", IDOK},
        {kPort, "25", "The entered port for your SMTP server cannot be zero.", IDOK},
        {kSender, "monitor", "You must enter a valid Sender's Address", IDOK},
        {kSender, "", "does not appear to be in the correct format", IDNO},
    };
    // Worked: the box belongs to the field as it stands, and text is typed afterwards for the next
    // step. "0" passes the empty check only to meet the zero check, and "" types nothing, so
    // "monitor" stays for the format question.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.box);
        driver.ExpectBox(s.box, s.answer);
        driver.PressApply();
        EXPECT_TRUE(page->IsModified());
        EXPECT_EQ(page->GetFocusId(), s.field);
        if (*s.text) driver.Replace(s.field, s.text);
    }
    // Yes to the format question lets Apply go on to the restart question.
    driver.ExpectBox("does not appear to be in the correct format", IDYES);
    ApplyAnsweringNo();
    EXPECT_FALSE(sheet->IsApplyEnabled());
}

TEST_F(AlertingPageTest, TheMessageSettingsNeedTitleAndTextTogether) {
    Open();
    driver.AnswerModal(kMessageSettingsCaption, [&](Dialog& d) {
        // The text takes at most 599 characters and the title at most 259.
        EXPECT_EQ(d.GetEdit(kText).GetLimitText(), 599);
        EXPECT_EQ(d.GetEdit(kTitle).GetLimitText(), 259);
        driver.Type(kTitle, "Only a title");
        driver.ExpectBox("Both the Title and the message Text must be entered", IDOK,
                         "Pyxon Monitor Configuration Utility");
        driver.PressOK();
        EXPECT_EQ(d.GetFocusId(), kText);
        driver.Clear(kTitle);
        driver.Type(kText, "Only a text");
        driver.ExpectBox("Both the Title and the message Text must be entered");
        driver.PressOK();
        driver.Clear(kText);
        driver.PressOK();  // both empty: the built-in layout
    });
    driver.Click(kMessageSettings);
    EXPECT_TRUE(page->IsModified());
    // Both fields left empty store an empty message text, yet the page is still marked.
    EXPECT_EQ(page->MessageText(), "");
}

// ---- Alert Engine entries ----

TEST_F(AlertingPageTest, StoredEntriesAreShownByKindReversedAndApplyRenumbersThem) {
    // The stored level masks 1, 2, 4, 8 and 16 are levels 1 to 5.
    Store(kAlertEngineKeyPath,
          {{"ScriptCMD1", "C:\\s\\batch1.bat"},
           {"ScriptCMD2", "C:\\s\\batch2.bat"},
           {"ScriptHTTP1", "C:\\s\\h.txt"},
           {"ScriptSMTP1", "C:\\s\\m.txt"},
           {"ScriptSMTPMask1", "0000011"},
           {"ScriptSMTPStartTime1", "09:00"},
           {"ScriptSMTPEndTime1", "10:00"},
           {"ScriptVB1", "C:\\s\\v.vbs"}},
          {{"ScriptCMDLevel1", 1},
           {"ScriptCMDLevel2", 2},
           {"ScriptHTTPLevel1", 4},
           {"ScriptSMTPLevel1", 8},
           {"ScriptVBLevel1", 16}});
    Open();
    // Worked: the kinds are shown SMTP, HTTP, VBSCRIPT, then BATCH, each kind reversed, so batch2
    // comes before batch1. The SMTP file's mask 8 shows as level 4.
    EXPECT_EQ(Rows(Scripts()), (std::vector<std::string>{
                                   "C:\\s\\m.txt|4|SMTP|0000011|09:00|10:00",
                                   "C:\\s\\h.txt|3|HTTP|||",
                                   "C:\\s\\v.vbs|5|VBSCRIPT|||",
                                   "C:\\s\\batch2.bat|2|BATCH|||",
                                   "C:\\s\\batch1.bat|1|BATCH|||",
                               }));
    EXPECT_EQ(Scripts().GetColumn(0).width, 150);
    EXPECT_TRUE(page->Item(kTest2).IsWindowEnabled());
    // Row 2 is the VBScript file; after its removal the row now in its place, batch2, is selected.
    driver.ClickRow(kScriptList, 2);
    driver.Click(kRemove2);
    EXPECT_EQ(Scripts().GetSelectedItem(), 2);
    EXPECT_EQ(Scripts().GetItemText(2, 0), "C:\\s\\batch2.bat");
    ApplyAnsweringNo();
    // With no VBScript entry left, that family is gone. The two batch files are renumbered in
    // shown order, batch2 as 1.
    EXPECT_EQ(Values(kAlertEngineKeyPath), (std::vector<std::string>{"SCRIPTSMTP1=\"C:\\s\\m.txt\"",
                                                                     "SCRIPTSMTPLEVEL1=8",
                                                                     "SCRIPTSMTPMASK1=\"0000011\"",
                                                                     "SCRIPTSMTPSTARTTIME1=\"09:00\"",
                                                                     "SCRIPTSMTPENDTIME1=\"10:00\"",
                                                                     "SCRIPTHTTP1=\"C:\\s\\h.txt\"",
                                                                     "SCRIPTHTTPLEVEL1=4",
                                                                     "SCRIPTHTTPMASK1=\"\"",
                                                                     "SCRIPTHTTPSTARTTIME1=\"\"",
                                                                     "SCRIPTHTTPENDTIME1=\"\"",
                                                                     "SCRIPTCMD1=\"C:\\s\\batch2.bat\"",
                                                                     "SCRIPTCMDLEVEL1=2",
                                                                     "SCRIPTCMDMASK1=\"\"",
                                                                     "SCRIPTCMDSTARTTIME1=\"\"",
                                                                     "SCRIPTCMDENDTIME1=\"\"",
                                                                     "SCRIPTCMD2=\"C:\\s\\batch1.bat\"",
                                                                     "SCRIPTCMDLEVEL2=1",
                                                                     "SCRIPTCMDMASK2=\"\"",
                                                                     "SCRIPTCMDSTARTTIME2=\"\"",
                                                                     "SCRIPTCMDENDTIME2=\"\""}));
    EXPECT_EQ(schema::RegistryFaults(), std::vector<std::string>{});
}

TEST_F(AlertingPageTest, TheEntryDialogRefusesRelativePathsAndMissingLevels) {
    Open();
    EXPECT_FALSE(page->Item(kEdit2).IsWindowEnabled());
    // The cases accept a drive path, a UNC path, and a quoted full path followed by arguments as
    // full paths, which go on to the level check; the names without a drive are refused.
    const std::vector<std::pair<std::string, bool>> paths = {
        {"scripts\\alert.bat", false},    {"alert.bat", false},
        {"C:\\scripts\\alert.bat", true}, {"\\\\FS1\\share\\a.bat", true},
        {"\"C:\\a b\\x.bat\" one", true},
    };
    for (const auto& [path, full] : paths) {
        SCOPED_TRACE(path);
        driver.AnswerModal(kAddScriptCaption, [&](Dialog& d) {
            // Edit File is enabled only once a path is typed.
            EXPECT_FALSE(d.Item(kEditFile).IsWindowEnabled());
            driver.Type(kScriptPath, path);
            EXPECT_TRUE(d.Item(kEditFile).IsWindowEnabled());
            driver.ExpectBox(full ? "Please select at least one Alert Level... "
                                  : "Please enter a full path ... ");
            driver.PressOK();
            EXPECT_EQ(d.GetFocusId(), full ? kLevels : kScriptPath);
            driver.PressCancel();
        });
        driver.Click(kAdd2);
    }
    driver.AnswerModal(kAddScriptCaption, [&](Dialog&) {
        // An empty path is refused before anything else is filled.
        driver.ExpectBox("You must enter a valid New Script");
        driver.PressOK();
        // Kind 3, levels 1 and 2, and a schedule from 07:00 to 07:00 on day 3; the equal times are
        // refused.
        FillEntry({"C:\\s\\n.txt", 3, {0, 1}, true, 7, 0, 7, 0, {3}});
        driver.ExpectBox("The Start and End Times cannot be the same... ");
        driver.PressOK();
        driver.SetTime(kEndTime, 19, 45);
        driver.PressOK();
    });
    driver.Click(kAdd2);
    // Day 3 alone gives the mask "0001000".
    EXPECT_EQ(Rows(Scripts()), (std::vector<std::string>{"C:\\s\\n.txt|1,2|SMTP|0001000|07:00|19:45"}));
    EXPECT_TRUE(page->Item(kTest2).IsWindowEnabled());
    EXPECT_TRUE(page->IsModified());

    // Edit fills the dialog from the row; the kind comes from the type text.
    driver.AnswerModal(kAddScriptCaption, [&](Dialog& d) {
        // The kind list is set from the row's type text: SMTP is index 3.
        EXPECT_EQ(d.GetCombo(kKind).GetCurSel(), 3);
        EXPECT_EQ(d.GetPicker(kEndTime).GetWindowText(), "19:45");
        EXPECT_EQ(d.IsDlgButtonChecked(kSunday + 3), 1);
        driver.Choose(kKind, 4);
        driver.Click(kSchedule);
        driver.PressOK();
    });
    driver.DoubleClick(kScriptList, 0);
    // Kind 4 shows as HTTP, and turning the schedule off empties the mask and both times.
    EXPECT_EQ(Rows(Scripts()), (std::vector<std::string>{"C:\\s\\n.txt|1,2|HTTP|||"}));
}

TEST_F(AlertingPageTest, TheEditorShowsTemplatesForNewAlertFilesAndWritesEveryLineWithCrLf) {
    ASSERT_EQ(::mkdir((root / "s").c_str(), 0755), 0);
    Open();
    struct Case {
        int kind;
        const char* file;
        bool templateShown;
    };
    // Kinds 0 and 1 get no notice box; the file kinds 2 to 4 show the notice that a template will
    // be displayed before the editor opens.
    for (const Case& c : {Case{0, "new.bat", false}, Case{1, "new.vbs", false}, Case{2, "sys.txt", true},
                          Case{3, "smtp.txt", true}, Case{4, "http.txt", true}}) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string("C:\\s\\") + c.file;
        driver.AnswerModal(kAddScriptCaption, [&](Dialog&) {
            driver.Type(kScriptPath, path);
            driver.Choose(kKind, c.kind);
            // The editor's answer is registered inside the entry dialog, before the click on Edit
            // File that opens it.
            driver.AnswerModal(kEditScriptCaption, [&](Dialog& editor) {
                EXPECT_EQ(editor.GetDlgItemText(kEditGroup), "Edit the file " + path);
                EXPECT_EQ(editor.GetDlgItemText(kEditText), AlertEngineTemplate(c.kind));
                // Opened with the caret at the start and nothing selected.
                EXPECT_EQ(editor.GetFocusId(), kEditText);
                EXPECT_EQ(editor.GetEdit(kEditText).SelStart(), 0);
                EXPECT_EQ(editor.GetEdit(kEditText).SelEnd(), 0);
                driver.PressOK();
            });
            if (c.templateShown)
                driver.ExpectBox("The entered file does not exist. A default template will be displayed",
                                 IDOK, "Kolvane Pyxon Monitor Alert Engine Template");
            driver.Click(kEditFile);
            driver.PressCancel();  // the file is written whether the entry is kept or not
        });
        driver.Click(kAdd2);
        // OK writes the editor text with every line ended by CRLF, so the file is the template
        // plus a final "\r\n".
        EXPECT_EQ(kvpxtest::ReadFile(root / (std::string("s/") + c.file)),
                  AlertEngineTemplate(c.kind) + "\r\n");
    }
    EXPECT_EQ(AlertEngineTemplate(0), "");  // a new batch file is one empty line
    EXPECT_EQ(AlertEngineTemplate(2).substr(0, 19), "# SysLog Alert File");
    EXPECT_NE(AlertEngineTemplate(3).find(
                  "\r\nPX-SENDTO: Providers-E-mail-Address\r\nPX-SUBJECT: Subject-Line\r\n\r\n"
                  "E-mail text (body) goes here - e.g. <$$ERROR,100> occurred on server "
                  "<$$SERVER>"),
              std::string::npos);

    // An existing file is shown unchanged; a quoted name followed by arguments edits the quoted file; a line
    // of more than 500 characters is written whole.
    ASSERT_TRUE(kvpxtest::WriteFile(root / "s/a b.bat", "echo one\r\necho two\r\n"));
    // 600 characters, more than the 500 the comment above names.
    const std::string longLine(600, 'x');
    driver.AnswerModal(kAddScriptCaption, [&](Dialog&) {
        // The quoted part names the file; the arguments after it are not part of the name.
        driver.Type(kScriptPath, "\"C:\\s\\a b.bat\" \"arg one\" two");
        driver.AnswerModal(kEditScriptCaption, [&](Dialog& editor) {
            EXPECT_EQ(editor.GetDlgItemText(kEditText), "echo one\r\necho two\r\n");
            driver.Type(kEditText, "echo " + longLine);
            driver.PressOK();
        });
        driver.Click(kEditFile);
        driver.AnswerModal(kEditScriptCaption, [&](Dialog&) {
            driver.Type(kEditText, "lost");
            driver.PressCancel();  // Cancel writes nothing
        });
        driver.Click(kEditFile);
        driver.PressCancel();
    });
    driver.Click(kAdd2);
    // The typed line ends up after the existing lines, and the cancelled edit left no "lost".
    EXPECT_EQ(kvpxtest::ReadFile(root / "s/a b.bat"), "echo one\r\necho two\r\necho " + longLine + "\r\n");

    // A file that cannot be saved keeps the editor open with the error.
    driver.AnswerModal(kAddScriptCaption, [&](Dialog&) {
        // No directory C:\missing exists under root, so the save fails.
        driver.Type(kScriptPath, "C:\\missing\\x.bat");
        driver.AnswerModal(kEditScriptCaption, [&](Dialog& editor) {
            driver.ExpectBox("Unable to save the file. Please check that the path exists");
            driver.PressOK();
            EXPECT_TRUE(driver.IsOpen(editor));
            driver.PressCancel();
        });
        driver.Click(kEditFile);
        // With a relative path, Edit File is refused with the full path box instead of opening the
        // editor.
        driver.Replace(kScriptPath, "x.bat");
        driver.ExpectBox("Please enter a full path ... ");
        driver.Click(kEditFile);
        driver.PressCancel();
    });
    driver.Click(kAdd2);
}

TEST_F(AlertingPageTest, OnARemoteServerFilesAreNeitherEditedNorTested) {
    ConnectRemoteServer();
    Store(kAlertEngineKeyPath, {{"ScriptCMD1", "C:\\s\\a.bat"}}, {{"ScriptCMDLevel1", 1}});
    Open("FS2");
    // On a remote server entries can still be edited in the list, but Test is disabled and Edit
    // File stays disabled even with a path typed.
    EXPECT_TRUE(page->Item(kEdit2).IsWindowEnabled());
    EXPECT_FALSE(page->Item(kTest2).IsWindowEnabled());
    driver.AnswerModal(kAddScriptCaption, [&](Dialog& d) {
        EXPECT_FALSE(d.Item(kEditFile).IsWindowEnabled());
        driver.Type(kScriptPath, "x");
        EXPECT_FALSE(d.Item(kEditFile).IsWindowEnabled());
        driver.PressCancel();
    });
    driver.Click(kEdit2);
}

TEST_F(AlertingPageTest, TheTestButtonsNeedASelectionAndThenOpenTheTestDialogs) {
    Store(kAlertEngineKeyPath, {{"ScriptCMD1", "C:\\s\\a.bat"}}, {{"ScriptCMDLevel1", 1}});
    Store(kContactsKeyPath, {{"NetSend1", "OPS"}}, {{"NetSendLevel1", 1}});
    Open();
    // Closed before their timers run: nothing is tested.
    driver.AnswerModal(kTestNotificationCaption, [&](Dialog&) { driver.PressOK(); });
    driver.Click(kTest);
    driver.AnswerModal(kTestAlertEngineCaption, [&](Dialog&) { driver.PressOK(); });
    driver.Click(kTest2);
    // With the first row's selection cleared, each Test button shows a box instead of opening its
    // dialog.
    Contacts().SetItemState(0, 0, kSelected | kFocused);
    driver.ExpectBox("No Item is selected...");
    driver.Click(kTest);
    Scripts().SetItemState(0, 0, kSelected | kFocused);
    driver.ExpectBox("No Item is selected...");
    driver.Click(kTest2);
    EXPECT_FALSE(page->IsModified());
}

TEST_F(AlertingPageTest, TheAlertEngineRunsTheSysLogFileThatThePageCreatedFromItsTemplate) {
    ASSERT_EQ(::mkdir((root / "s").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root / "home").c_str(), 0755), 0);
    aetest::UdpReceiver receiver;
    Open();
    // The page's SysLog template, edited as a person would, pointed at the local UDP receiver.
    std::string edited = AlertEngineTemplate(kAlertEngineSysLog);
    auto replace = [&](const std::string& from, const std::string& to) {
        edited.replace(edited.find(from), from.size(), to);
    };
    replace("Name-Or-Address-Of-Your-SysLog-Server", "127.0.0.1");
    replace("PX-PORT: 514", "PX-PORT: " + std::to_string(receiver.port()));
    driver.AnswerModal(kAddScriptCaption, [&](Dialog&) {
        // Level index 2 is level 3, stored as mask 4; the batch entry below has index 0, mask 1.
        FillEntry({"C:\\s\\syslog.txt", kAlertEngineSysLog, {2}, false, 0, 0, 0, 0, {}});
        driver.AnswerModal(kEditScriptCaption, [&](Dialog&) {
            driver.Replace(kEditText, edited);
            driver.PressOK();
        });
        // The file does not exist yet, so the notice appears before the editor opens.
        driver.ExpectBox("A default template will be displayed");
        driver.Click(kEditFile);
        driver.PressOK();
    });
    driver.Click(kAdd2);
    AddEntry({"C:\\s\\other.bat", kAlertEngineBatch, {0}, false, 0, 0, 0, 0, {}});
    ApplyAnsweringNo();

    const std::string alertFile = root / "alert.err";
    // The alert file is an INI file holding the message, error type and alert level.
    platform::IniWriteString("Default", "Message", "Disk C: is full", alertFile);
    platform::IniWriteString("Default", "ErrorType", "2", alertFile);
    platform::IniWriteString("Default", "AlertLevel", "4", alertFile);
    AlertEngineContext context;
    context.hostName = "CFGHOST";
    // The service is given the test's home directory and the host name CFGHOST, which appears in
    // the datagram.
    context.homeDirectory = root / "home";
    context.processId = long(::getpid());
    // The service's own loading: only the SysLog entry carries level 3 (mask 4).
    EXPECT_EQ(SendAlertViaAlertEngineIn(context, kAlertEngineSysLog, alertFile.c_str(),
                                        schema::alerting::kScriptSysLog, 4),
              1);
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram, 5000));
    EXPECT_EQ(datagram.substr(0, 5), "<113>");  // facility 14, severity 1
    EXPECT_NE(datagram.find(" CFGHOST The error Disk C: is full occurred on server "), std::string::npos)
        << datagram;
    EXPECT_EQ(SendAlertViaAlertEngineIn(context, kAlertEngineBatch, alertFile.c_str(),
                                        schema::alerting::kScriptCMD, 4),
              1);  // level 1 only: nothing runs
}

// ---- the page through the Qt backend ----

TEST_F(AlertingPageTest, ThePageRendersThroughQtWithBothLists) {
    // Levels 517 and 3 again give several listed levels per row, and the port is stored explicitly
    // as 25.
    Store(kContactsKeyPath,
          {{"EMail1", "ops-team@example.com"},
           {"EMailServer1", "smtp2.example.com"},
           {"NetSend1", "HELPDESK"},
           {"E-Mail Server", "mail.example.com"},
           {"Sender", "monitor@example.com"}},
          {{"EMailLevel1", 517}, {"DailyReport1", 1}, {"NetSendLevel1", 3}, {"E-Mail Server Port", 25}});
    Store(kAlertEngineKeyPath,
          {{"ScriptCMD1", "C:\\Kolvane\\Scripts\\restart.bat"}, {"ScriptSMTP1", "C:\\Kolvane\\sms.txt"}},
          {{"ScriptCMDLevel1", 1}, {"ScriptSMTPLevel1", 6}});
    // argc and argv are static because QApplication keeps references to them for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "cfgpages_tests";
    static char* argv[] = {name, nullptr};
    // The offscreen platform lets Qt render without a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);  // outlives QTest's statics
    (void)app;
    qt::QtBackend backend;
    // ScriptedServices collects message boxes; none are expected while the page is created and
    // saved.
    ScriptedServices boxes;
    SetBackend(&backend);
    SetServices(&boxes);
    {
        CMonitorAlertingPage alerting(SheetContext{});
        PropertySheet qtSheet("Kolvane Pyxon Configuration Utility - Local Machine");
        qtSheet.AddPage(&alerting);
        qtSheet.Create();
        const std::string path = std::string(KVPX_BINARY_DIR) + "/cfgpages_alerting_page.png";
        ASSERT_TRUE(backend.SavePng(qtSheet, path));
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull());
        // Counts pixels with a gray value below 80 as a rough sign that text and frames were
        // drawn; more than 1000 are expected.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 80;
        EXPECT_GT(dark, 1000);
        // The window is destroyed inside the scope. The services and backend are then unset, so
        // later tests do not reach this backend.
        qtSheet.DestroyWindow();
    }
    EXPECT_TRUE(boxes.Boxes().empty());
    SetServices(nullptr);
    SetBackend(nullptr);
}

}  // namespace
