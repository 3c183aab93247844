/*
 * Tests the registry text format in both directions without touching any file. Text is parsed into
 * a document of keys, entries and issues, queried, and then serialized. A recurring check parses
 * the written text again and expects identical output, so repeated saves cannot drift. Lines that
 * cannot be parsed become issues with line numbers, yet stay in the document so that a rewrite
 * retains them.
 */
#include "platform/registry_text.h"

#include <gtest/gtest.h>

using namespace registry;

TEST(RegistryText, ReadsEveryValueKindAndWritesItBack) {
    // Input lines end in CR LF and the hex value runs over two lines. Output uses plain LF, so the
    // test compares the second writing with the first and not with this text.
    const std::string text =
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Halvorn BACnet OPC Client]\r\n"
        "\"DeviceID\"=dword:0000000a\r\n"
        "\"LogFileName\"=\"C:\\\\dir\\\\baclog.txt\"\r\n"
        "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
        "\"Bin\"=hex:01,ff,\\\r\n"
        "  10\r\n"
        "@=\"default\"\r\n";
    RegistryDocument doc = ParseRegistryText(text);
    EXPECT_TRUE(doc.issues.empty());
    RegistryKey* key = doc.FindKey("hkey_local_machine\\SOFTWARE\\halvorn\\Halvorn BACnet OPC Client");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->FindValue("deviceid")->dword, 10u);
    EXPECT_EQ(key->FindValue("LogFileName")->text, "C:\\dir\\baclog.txt");
    EXPECT_EQ(key->FindValue("Quote")->text, "say \"hi\"");
    // The backslash after the comma continues the value, so the indented 10 on the next line
    // becomes the third byte.
    EXPECT_EQ(key->FindValue("Bin")->bytes, (std::vector<uint8_t>{0x01, 0xff, 0x10}));
    // The @ entry is the key's default value and is found under the empty name.
    EXPECT_EQ(key->FindValue("")->text, "default");

    const std::string written = SerializeRegistryText(doc);
    EXPECT_NE(written.find("\"DeviceID\"=dword:0000000a\n"), std::string::npos);
    EXPECT_NE(written.find("\"LogFileName\"=\"C:\\\\dir\\\\baclog.txt\"\n"), std::string::npos);
    EXPECT_EQ(SerializeRegistryText(ParseRegistryText(written)), written);
}

TEST(RegistryText, ControlCharactersSurviveTheTextForm) {
    RegistryDocument doc;
    RegistryKey& key = doc.ObtainKey("HKEY_CURRENT_USER\\K");
    RegistryEntry e;
    // A raw line break in a name or text would split the entry over two lines, so it has to be
    // escaped when written.
    e.value.name = "multi\nline";
    // The count covers all ten characters, from the letter a to the \x01 byte.
    e.value.text = std::string("a\r\nb\t\"c\"\\\x01", 10);
    key.entries.push_back(e);
    const std::string text = SerializeRegistryText(doc);
    // Control characters become \x and two hex digits, while quotes and backslashes get a
    // backslash in front.
    EXPECT_NE(text.find("\"multi\\x0aline\"=\"a\\x0d\\x0ab\\x09\\\"c\\\"\\\\\\x01\"\n"), std::string::npos) << text;
    RegistryDocument back = ParseRegistryText(text);
    ASSERT_TRUE(back.issues.empty());
    EXPECT_EQ(back.FindKey("HKEY_CURRENT_USER\\K")->FindValue("multi\nline")->text, e.value.text);
}

TEST(RegistryText, DamagedLinesAreReportedWithLineNumbersAndKeptInPlace) {
    // Three sound values sit among the damage. The bad dword has nine digits where eight is the
    // limit, 0g is not a hex byte, and the line for B lacks its closing bracket.
    const std::string text =
        "REGEDIT4\n"
        "garbage before keys\n"
        "[HKEY_LOCAL_MACHINE\\A]\n"
        "\"ok\"=dword:1\n"
        "\"bad\"=dword:123456789\n"
        "\"unterminated=\"x\"\n"
        "[HKEY_LOCAL_MACHINE\\B\n"
        "\"hex\"=hex:0g\n"
        "\"later\"=\"still read\"\n"
        "\"cut\"=hex:01,\\\n"
        "[HKEY_LOCAL_MACHINE\\C]\n"
        "\"c\"=dword:2\n";
    RegistryDocument doc = ParseRegistryText(text);
    ASSERT_EQ(doc.issues.size(), 6u);
    EXPECT_EQ(doc.issues[0].line, 2u);
    EXPECT_EQ(doc.issues[1].line, 5u);
    EXPECT_EQ(doc.issues[2].line, 6u);
    EXPECT_EQ(doc.issues[3].line, 7u);
    EXPECT_EQ(doc.issues[4].line, 8u);
    EXPECT_EQ(doc.issues[5].line, 10u);
    RegistryKey* a = doc.FindKey("HKEY_LOCAL_MACHINE\\A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->FindValue("ok")->dword, 1u);
    // The broken line for B opens no key, so values after it still belong to A.
    EXPECT_EQ(a->FindValue("later")->text, "still read");
    EXPECT_EQ(a->FindValue("bad"), nullptr);
    // A hex line cut by a following key does not swallow that key.
    ASSERT_NE(doc.FindKey("HKEY_LOCAL_MACHINE\\C"), nullptr);
    EXPECT_EQ(doc.FindKey("HKEY_LOCAL_MACHINE\\C")->FindValue("c")->dword, 2u);

    // Rewriting keeps every unreadable line verbatim, and is stable.
    const std::string written = SerializeRegistryText(doc);
    for (const char* kept : {"garbage before keys", "\"bad\"=dword:123456789", "\"unterminated=\"x\"",
                             "[HKEY_LOCAL_MACHINE\\B", "\"hex\"=hex:0g", "\"cut\"=hex:01,\\"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept;
    RegistryDocument again = ParseRegistryText(written);
    // The kept lines must be found unreadable again, no more and no fewer.
    EXPECT_EQ(again.issues.size(), doc.issues.size());
    EXPECT_EQ(SerializeRegistryText(again), written);
}

// A hex line cut by a blank line is kept as it was, and rewriting it must not
// let the next kept line read as its continuation.
TEST(RegistryText, ACutHexLineNeverJoinsTheLineAfterItOnRewrite) {
    // The blank line ends the hex value, leaving two unreadable lines: the cut one and 02,03.
    // Written directly after each other they would parse as one valid value of three bytes, 01 02
    // 03.
    const std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"cut\"=hex:01,\\\n\n02,03\n";
    RegistryDocument doc = ParseRegistryText(text);
    EXPECT_EQ(doc.issues.size(), 2u);
    const std::string written = SerializeRegistryText(doc);
    RegistryDocument again = ParseRegistryText(written);
    ASSERT_NE(again.FindKey("HKEY_LOCAL_MACHINE\\A"), nullptr);
    EXPECT_EQ(again.FindKey("HKEY_LOCAL_MACHINE\\A")->FindValue("cut"), nullptr) << written;
    EXPECT_EQ(again.issues.size(), doc.issues.size());
    EXPECT_EQ(SerializeRegistryText(again), written);
}

TEST(RegistryText, ByteOrderMarkAndOtherHeaderAreAccepted) {
    // The header may follow a UTF-8 byte order mark, be the newer form, or be absent altogether;
    // none of these counts as an issue.
    for (const char* header : {"\xEF\xBB\xBFREGEDIT4\n", "Windows Registry Editor Version 5.00\r\n", ""}) {
        SCOPED_TRACE(header);
        RegistryDocument doc = ParseRegistryText(std::string(header) + "[HKEY_CURRENT_USER\\K]\n\"v\"=dword:2\n");
        EXPECT_TRUE(doc.issues.empty());
        ASSERT_NE(doc.FindKey("HKEY_CURRENT_USER\\K"), nullptr);
        EXPECT_EQ(doc.FindKey("HKEY_CURRENT_USER\\K")->FindValue("v")->dword, 2u);
    }
}

TEST(RegistryText, JoinKeyPathDropsEmptyComponents) {
    EXPECT_EQ(JoinKeyPath("HKEY_LOCAL_MACHINE", "Software\\Halvorn\\\\X\\"), "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\X");
    // An empty path gives the bare root name, with no trailing backslash.
    EXPECT_EQ(JoinKeyPath("HKEY_CURRENT_USER", ""), "HKEY_CURRENT_USER");
    EXPECT_EQ(JoinKeyPath("HKEY_CURRENT_USER", "\\"), "HKEY_CURRENT_USER");
}
