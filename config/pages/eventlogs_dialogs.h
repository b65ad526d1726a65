// The dialogs of the Event Logs and Log Files page: what one check watches (CAddEditLogPage) and one
// keyword or phrase of it (CKeywordDlg).
//
// A dialog takes its values in its public members before DoModal and returns them there after OK;
// m_Changed tells whether the person changed anything (filling the fields does not count).
#pragma once

#include <string>
#include <vector>

#include "common/settings_schema.h"
#include "config/framework/dialog.h"

class CMonitorEventLogsPage;

namespace eventlogsids {
// CAddEditLogPage
constexpr int kName = 1301;
constexpr int kType = 1302;
constexpr int kFile = 1303;
constexpr int kBrowse = 1304;
constexpr int kUseEventType = 1305;
constexpr int kEventType = 1306;
constexpr int kUseSource = 1307;
constexpr int kSource = 1308;
constexpr int kUseEventId = 1309;
constexpr int kEventId = 1310;
constexpr int kKeywords = 1311;
constexpr int kAddKeyword = 1312;
constexpr int kAddExclude = 1313;
constexpr int kEditKeyword = 1314;
constexpr int kDeleteKeyword = 1315;
constexpr int kAllPhrases = 1316;
constexpr int kAnyPhrase = 1317;
// CKeywordDlg
constexpr int kPhrase = 1320;
}  // namespace eventlogsids

inline constexpr int kAddEditLogTemplateId = 151;
inline constexpr int kKeywordTemplateId = 138;
inline constexpr const char* kAddEditLogCaption = "Add or Edit a Monitored Event Log or Log File";
inline constexpr const char* kKeywordCaption = "Kolvane - Add/Edit Keyword or Phrase";

// Icons of the lists: the two kinds of file, the two kinds of phrase and the two audit types.
inline constexpr int kIconEventLog = 210;
inline constexpr int kIconLogFile = 211;
inline constexpr int kIconInclude = 212;
inline constexpr int kIconExclude = 213;
inline constexpr int kIconAuditSuccess = 214;
inline constexpr int kIconAuditFailure = 215;

// Texts of a check: at most 259 characters (the buffers of MAX_PATH); a phrase at most 255, as many as
// the page reads back, so that a longer phrase is not cut unseen at the next load.
inline constexpr int kLogTextBufferSize = int(schema::eventlogs::File.max) + 1;
inline constexpr int kPhraseBufferSize = int(schema::eventlogs::KeyWordInclude.max) + 1;

// The values of LogType, in the order of the type list.
enum LogTypeValue {
    kApplicationEventLog = 0,
    kSystemEventLog = 1,
    kSecurityEventLog = 2,
    kTextLogFile = 3,
    kMemoryMappedLogFile = 4,
    kWindowsEventLog = 5,
};
inline bool IsLogFileType(int logType) {
    return logType == kTextLogFile || logType == kMemoryMappedLogFile;
}

// One keyword or phrase. The owner list (the keyword list of CAddEditLogPage) is searched for a
// duplicate; none: no duplicate check.
class CKeywordDlg : public framework::Dialog {
  public:
    explicit CKeywordDlg(const framework::ListBox* ownerList = nullptr, std::string phrase = "");
    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(framework::DataExchange& dx) override;

    std::string m_Phrase;

  private:
    const framework::ListBox* ownerList_;
    std::string original_;
};

class CAddEditLogPage : public framework::Dialog {
  public:
    CAddEditLogPage();
    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(framework::DataExchange& dx) override;

    std::string m_Name;
    int m_LogType = 0;
    std::string m_File;
    int m_EventTypeIndex = -1;
    std::string m_Source;
    std::string m_EventID;
    bool m_And = false;
    std::vector<std::string> m_Include;
    std::vector<std::string> m_Exclude;
    CMonitorEventLogsPage* m_Owner = nullptr;
    int m_Changed = 0;

  private:
    void ApplyTypeRule();
    void FillEventTypes(int logType);
    void OnSelchangeType();
    void OnUseEventType();
    void OnUseField(int check, int field);
    void OnBrowse();
    void OnAddPhrase(bool include);
    void OnEditPhrase();
    void OnDeletePhrase();
    void Changed();

    std::string startName_;
};
