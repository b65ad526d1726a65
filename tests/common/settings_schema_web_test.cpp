// The web group of the settings schema: the names as both programs have always stored them, and the keys
// that a host's registry and the web server's INI file are checked against.
#include <gtest/gtest.h>

#include <string>

#include "common/settings_schema.h"

namespace {

namespace web = schema::web;

const schema::Key* CvKeyHolding(const char* valueName) {
    for (const schema::Key* key : schema::FindRegistryKeys(""))
        if (schema::FindValue(*key, valueName)) return key;
    return nullptr;
}

TEST(SettingsSchemaWebTest, NamesTypesAndDefaultsAsStored) {
    struct Case {
        const schema::Value& value;
        const char* name;
        schema::Type type;
        uint32_t defaultNumber;
    } cases[] = {
        {web::MaxWebServerThreads, "MaxWebServerThreads", schema::Type::Dword, 50},
        {web::WebSessionTimeout, "WebSessionTimeout", schema::Type::Dword, 5},
        {web::WebSessionLogon, "WebSessionLogon", schema::Type::Dword, 1},
        {web::EnableRExecSessions, "EnableRExecSessions", schema::Type::Bool, 0},
        {web::WebSessionIPShutdownTimeout, "WebSessionIPShutdownTimeout", schema::Type::Dword, 2},
        {web::WebSvrIPRetryLimit, "WebSvrIPRetryLimit", schema::Type::Dword, 10},
        {web::WebSvrIPRetryTime, "WebSvrIPRetryTime", schema::Type::Dword, 500},
        {web::WebJSRefreshTime, "WebJSRefreshTime", schema::Type::Dword, 15},
        {web::HTTPListenPortNo, "HTTPListenPortNo", schema::Type::Dword, 0},
        {web::Data2, "Data2", schema::Type::Binary, 0},
        // The utility's own letter case of two of them.
        {web::WebSessionLogOnAsWritten, "WebSessionLogOn", schema::Type::Dword, 1},
        {web::WebSessionTimeOutAsWritten, "WebSessionTimeOut", schema::Type::Dword, 5},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.value.name, c.name);
        EXPECT_EQ(c.value.type, c.type) << c.name;
        EXPECT_EQ(c.value.defaultNumber, c.defaultNumber) << c.name;
        // Each is a value of CV, whichever spelling the registry holds.
        EXPECT_NE(CvKeyHolding(c.name), nullptr) << c.name;
    }
    EXPECT_EQ(web::MaxWebServerThreads.Clamp(300), 255u);
    EXPECT_FALSE(web::WebSessionLogon.InRange(0));
    EXPECT_TRUE(web::WebSessionLogon.InRange(2));
}

TEST(SettingsSchemaWebTest, AccessListAndIniFileKeys) {
    const auto access = schema::FindRegistryKeys("webaccess");
    ASSERT_EQ(access.size(), 1u);
    EXPECT_NE(schema::FindValue(*access[0], "Address12"), nullptr);
    EXPECT_EQ(schema::FindValue(*access[0], "Address"), nullptr);
    EXPECT_EQ(web::Address.Format(3), "Address3");

    const schema::Key* installed = nullptr;
    const schema::Key* monitors = nullptr;
    for (const schema::Key& key : schema::IniSections()) {
        if (std::string(key.path) == "kvPXWebServer.ini|Installed") installed = &key;
        if (std::string(key.path) == "kvPXWebServer.ini|*") monitors = &key;
    }
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(installed->openValues);  // its key names are the sections of the monitors
    ASSERT_NE(monitors, nullptr);
    for (const char* name : {"Port", "Icon", "PyxonMonitorName", "ReportName1", "URLName2", "Description10"})
        EXPECT_NE(schema::FindValue(*monitors, name), nullptr) << name;
    EXPECT_EQ(web::ReportName.Format(4), "ReportName4");
    EXPECT_STREQ(web::kIniFileName, "kvPXWebServer.ini");
    EXPECT_STREQ(web::kOwnSection, "PyxonFileAndPrint");
}

}  // namespace
