// The command list, the dispatch of the main function and its usage output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_interface.h"
#include "commands.h"

namespace {

struct RunResult {
    int code;
    std::string out;
};

// Runs the main function in this process, as a console call would. The arguments are taken by
// value because argv needs writable strings that outlive the call.
RunResult RunNzpk(std::vector<std::string> args) {
    // The program name goes in before the pointers are taken, since inserting moves the strings.
    args.insert(args.begin(), "nzpk");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // argv ends with a null pointer that argc does not count.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int code = nzpk_main(static_cast<int>(args.size()), argv.data());
    return {code, testing::internal::GetCapturedStdout()};
}

// Listed in registration order; the tests below pick a command's line by its index.
const char* const kUsageLines[] = {
    "create dir output.nzpk [use_lzma]:Create nzpk pack from dir",
    "clear inputoutput.nzpk :Clear the files in the nzpk package.",
    "list input.nzpk :Show the files in the nzpk file.",
    "extract input.nzpk path_to_extract outputdir:Extract the files into output dir.",
    "head input.nzpk:Dump nzpk header.",
    "cmd_verify input.nzpk:Verify checksum.",
    "create_patch_from_dir -base base.zpk patch1.zpk -new patched_dir -patch "
    "patch.nzpk:Create patch for patched and base.",
    "backup zpkfilepath resfilepath [password] cmd options:backup zpk file as res.",
    "list_patch_file fileList cmd options:Clear the files listed in the listfile.",
};

// In the full list each line gets a tab in front and a line end behind, unlike the text usage()
// returns.
std::string ExpectedUsageTail() {
    std::string s = "Usage: nzpk.exe cmd params\n";
    for (const char* line : kUsageLines) s += std::string("\t") + line + "\n";
    return s;
}

TEST(NzpkFramework, CommandsRegisterInUsageOrder) {
    const char* const names[] = {
        "create", "clear",          "list", "extract", "head", "verify", "create_patch_from_dir",
        "backup", "open_patch_file"};
    const auto& list = get_cmd_list();
    // Stops the test on a mismatch, because the loop indexes both arrays by the length of the
    // command list.
    ASSERT_EQ(list.size(), std::size(names));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->name(), names[i]);
        EXPECT_STREQ(list[i]->usage(), kUsageLines[i]);
        EXPECT_EQ(list[i]->lib(), nullptr) << "no command is connected before it runs";
    }
}

// "LIST" and "Create" show that command names are matched with their case, and the empty string
// shows that an empty name counts as unknown.
TEST(NzpkFramework, NoOrUnknownCommandPrintsBannerAndAllUsageLines) {
    // Holds the date on which this file was compiled, so the code that prints the banner must be
    // built on the same day. The time is left out, as it differs from file to file; only its
    // length is checked below.
    const std::string banner = std::string("nzpk.exe build on ") + __DATE__ + " ";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"LIST"}, {"unknown", "x"}, {"Create", "a", "b"}, {""}}) {
        const RunResult r = RunNzpk(args);
        EXPECT_EQ(r.code, -1);
        // rfind from position 0 matches only at the start of the output. The subtraction below
        // relies on the banner being there.
        ASSERT_EQ(r.out.rfind(banner, 0), 0u) << r.out;
        // Banner line: date, one space, time "hh:mm:ss", line end.
        const size_t eol = r.out.find('\n');
        ASSERT_NE(eol, std::string::npos);
        EXPECT_EQ(eol - banner.size(), 8u);
        EXPECT_EQ(r.out.substr(eol + 1), ExpectedUsageTail());
    }
}

// A wrong number of operands ends with -1 and the usage of that one command, without the banner or
// the full list. The head cases give one operand too few and one too many.
TEST(NzpkFramework, RejectedOperandsPrintEmptyLineAndCommandUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* usage;
    };
    const Case cases[] = {
        {{"head"}, kUsageLines[4]},
        {{"head", "a", "b"}, kUsageLines[4]},
        {{"create", "dir"}, kUsageLines[0]},
        {{"clear"}, kUsageLines[1]},
        {{"list"}, kUsageLines[2]},
        {{"extract", "p.zpk"}, kUsageLines[3]},
        {{"extract", "p.zpk", "path", "out"}, kUsageLines[3]},
    };
    for (const Case& c : cases) {
        const RunResult r = RunNzpk(c.args);
        EXPECT_EQ(r.code, -1);
        // Compares the whole output, so a line end after the usage text would fail too.
        EXPECT_EQ(r.out, std::string("\nUsage:") + c.usage) << c.args[0];
    }
}

TEST(NzpkFramework, PatchAndBackupCommandsCheckTheirOperands) {
    struct Case {
        std::vector<std::string> args;
        std::string out;  // everything before "\nUsage:" and the usage text
        const char* usage;
    };
    // An unknown option is printed without a line end, so the usage follows on the next line; the
    // other messages bring their own, which leaves an empty line between. The "-q" call also lacks
    // -patch, yet only the option is reported, so parsing fails before completeness is checked. In
    // the last case the base carries a password option and the output does not: the two must still
    // be recognised as one file, and the password must not be printed.
    const Case cases[] = {
        {{"verify"}, "", kUsageLines[5]},
        {{"verify", "a.zpk", "b"}, "", kUsageLines[5]},
        {{"backup", "a.zpk"}, "", kUsageLines[7]},
        {{"create_patch_from_dir", "-x"}, "Unknown option:-x", kUsageLines[6]},
        {{"create_patch_from_dir", "b.zpk"}, "Unknown option:b.zpk", kUsageLines[6]},
        {{"create_patch_from_dir", "-base", "b.zpk", "-new", "d", "-q"},
         "Unknown option:-q",
         kUsageLines[6]},
        {{"create_patch_from_dir", "-new", "d", "-patch", "p.zpk"},
         "No base package given: name it after -base\n",
         kUsageLines[6]},
        {{"create_patch_from_dir", "-base", "b.zpk", "-patch", "p.zpk"},
         "No new directory given: name it after -new\n",
         kUsageLines[6]},
        {{"create_patch_from_dir", "-base", "b.zpk", "-new", "d"},
         "No output package given: name it after -patch\n",
         kUsageLines[6]},
        {{"create_patch_from_dir", "-base", "b.zpk?password=secret", "-new", "d", "-patch",
          "b.zpk"},
         "The output package is one of the bases:b.zpk\n",
         kUsageLines[6]},
    };
    for (const Case& c : cases) {
        const RunResult r = RunNzpk(c.args);
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.out, c.out + "\nUsage:" + c.usage) << c.args[0];
    }
}

// Operands make no difference: with none or with three the code is 0 and nothing is printed.
TEST(NzpkFramework, OpenPatchFileDoesNothingAndSucceeds) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"open_patch_file"}, {"open_patch_file", "list.txt", "x", "y"}}) {
        const RunResult r = RunNzpk(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "");
    }
}

TEST(NzpkFramework, BackupCommandLetsTheConverterGoOn) {
    cmd_backup_file* backup = nullptr;
    // The list holds base pointers, so the cast is needed to reach the progress interface, which
    // is the command's second base class.
    for (cmd_interface* cmd : get_cmd_list())
        if (cmd->name() == "backup") backup = dynamic_cast<cmd_backup_file*>(cmd);
    ASSERT_NE(backup, nullptr);
    // Called through the interface, as a converter would do it, at the start and at the end of the
    // work; false from either call would break the promise to let it go on.
    ZPKCompressProgress* progress = backup;
    EXPECT_TRUE(progress->OnProgress(100.0, 0.0));
    EXPECT_TRUE(progress->OnProgress(100.0, 100.0));
}

}  // namespace
