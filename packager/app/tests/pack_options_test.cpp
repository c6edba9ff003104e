/*
 * Writes ini files, loads them into PackagerOptions, saves the options again and checks the result
 * on disk. Loading takes rules, filters and the file count from three sections and fills in
 * defaults where a section gives nothing. Saving rewrites those sections and must leave the rest
 * of the file, its comments and its kind of line end as they were. The saved sections are read
 * back through CIniFile instead of the loader under test, so an error in loading cannot hide one
 * in saving.
 */
#include "pack_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/ini_file.h"
#include "support/test_files.h"

using namespace zpk::packager;
using test_support::ReadFileText;
using test_support::TempDir;
using test_support::WriteFileText;

namespace {

// The check inside is not a fatal one because gtest's fatal checks need a function that returns
// nothing; if the read fails, the test goes on with the lines it got.
std::vector<std::string> Section(const std::string& path, const char* name) {
    std::vector<std::string> lines;
    EXPECT_TRUE(zpk::services::CIniFile(path).ReadSection(name, &lines));
    return lines;
}

TEST(PackOptions, RoundTripKeepsTheFirstRuleAndCarriesValuesDown) {
    TempDir dir;
    const std::string ini = dir.File("Packager.ini");
    // The section holds five lines but gives three rules: "bad" has no "=" and is dropped, and the
    // second txt line loses to the first, so txt stays at 66048:16 instead of 1:1.
    ASSERT_TRUE(WriteFileText(ini,
                              "; kept\r\n[Other]\r\nkeep=1\r\n\r\n"
                              "[PackOptions]\r\ntxt=66048:16\r\nbad\r\nzz=\r\n*=512:2\r\n"
                              "txt=1:1\r\n\r\n"
                              "[FilterOptions]\r\nA=_ZERO_\r\nB=.svn\r\nC=\r\n"
                              "[UIOptions]\r\nMaxFileCount=5000\r\n"));
    PackagerOptions options;
    LoadOptionsFile(ini, &options);
    ASSERT_EQ(options.pack_rules.size(), 3u);
    EXPECT_EQ(options.pack_rules["txt"].file_flags, 66048u);
    EXPECT_EQ(options.pack_rules["txt"].compression, 16u);
    EXPECT_EQ(options.pack_rules["zz"].file_flags, 66048u);  // no ":": the line above's values
    EXPECT_EQ(options.pack_rules["zz"].compression, 16u);
    // Only the values of the filter lines count, in file order; the keys A, B and C are not kept,
    // and an empty value is still an entry.
    EXPECT_EQ(options.filters, (std::vector<std::string>{"_ZERO_", ".svn", ""}));
    EXPECT_EQ(options.max_file_count, 5000u);

    ASSERT_TRUE(SaveOptionsFile(ini, options));
    // Rules are saved in order of name, not of the file, and each with both numbers. The value zz
    // took from the line above is now written out, so the new order cannot change it.
    EXPECT_EQ(Section(ini, "PackOptions"),
              (std::vector<std::string>{"*=512:2", "txt=66048:16", "zz=66048:16"}));
    // Filter keys are numbered afresh from 01, whatever they were called before.
    EXPECT_EQ(Section(ini, "FilterOptions"),
              (std::vector<std::string>{"Filter01=_ZERO_", "Filter02=.svn", "Filter03="}));
    EXPECT_EQ(Section(ini, "Other"), (std::vector<std::string>{"keep=1"}));
    const std::string text = ReadFileText(ini);
    EXPECT_EQ(text.rfind("; kept\r\n[Other]\r\nkeep=1\r\n\r\n[PackOptions]\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("MaxFileCount=5000\r\n"), std::string::npos) << text;
}

TEST(PackOptions, AMissingFileGivesTheDefaultsAndSavingWritesThem) {
    TempDir dir;
    const std::string ini = dir.File("Packager.ini");
    PackagerOptions options;
    // A missing file is no error: the options come out filled with the defaults.
    LoadOptionsFile(ini, &options);
    ASSERT_EQ(options.pack_rules.size(), 1u);
    EXPECT_EQ(options.pack_rules["*"].file_flags, 512u);
    EXPECT_EQ(options.pack_rules["*"].compression, 2u);
    EXPECT_EQ(options.filters, std::vector<std::string>{"_ZERO_"});
    EXPECT_EQ(options.max_file_count, 1024u);
    ASSERT_TRUE(SaveOptionsFile(ini, options));
    const std::string text = ReadFileText(ini);
    for (const char* line :
         {"[PackOptions]\r\n*=512:2\r\n", "[FilterOptions]\r\nFilter01=_ZERO_\r\n",
          "[UIOptions]\r\nMaxFileCount=1024\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST(PackOptions, SectionsWithLinesOnlyGiveWhatTheySay) {
    TempDir dir;
    const std::string ini = dir.File("Packager.ini");
    const std::string long_name(40, 'x');
    // The section name is in lower case here and still has to be found. The file has LF ends only,
    // which the save below must keep.
    ASSERT_TRUE(
        WriteFileText(ini, "[packoptions]\ntxt=\n" + long_name + "=7:2\n[FilterOptions]\nx=y\n"));
    PackagerOptions options;
    LoadOptionsFile(ini, &options);
    EXPECT_EQ(options.pack_rules.count("*"), 0u) << "rules present: no default rule";
    EXPECT_EQ(options.pack_rules["txt"].file_flags, 0u);  // first line without ":": 0 and 0
    EXPECT_EQ(options.pack_rules["txt"].compression, 0u);
    EXPECT_EQ(options.pack_rules[long_name].name, long_name) << "a long name is kept whole";
    // One filter line is enough to replace the default "_ZERO_"; the two are not joined.
    EXPECT_EQ(options.filters, std::vector<std::string>{"y"});

    ASSERT_TRUE(SaveOptionsFile(ini, options));
    EXPECT_EQ(ReadFileText(ini).find('\r'), std::string::npos) << "LF file stays LF";
    EXPECT_EQ(Section(ini, "PackOptions"),
              (std::vector<std::string>{"txt=0:0", long_name + "=7:2"}));
}

// A rule name that would read back as a section header is left out; the others are saved.
TEST(PackOptions, ARuleNameLikeASectionHeaderIsNotSaved) {
    TempDir dir;
    const std::string ini = dir.File("Packager.ini");
    PackagerOptions options;
    LoadOptionsFile(ini, &options);
    // Set directly in the options, because such a name could not come from loading: a line
    // beginning with "[" is taken as a header.
    options.pack_rules["[x"] = PackRule{"[x", 1, 2};
    // A blank before the bracket does not help, so the check has to look past leading blanks.
    options.pack_rules[" [y"] = PackRule{" [y", 1, 2};
    // Leaving out a rule does not fail the save, so the return value tells the caller nothing
    // about the two that were dropped.
    ASSERT_TRUE(SaveOptionsFile(ini, options));
    EXPECT_EQ(Section(ini, "PackOptions"), std::vector<std::string>{"*=512:2"});
}

}  // namespace
