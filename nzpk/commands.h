#pragma once
// The nine nzpk commands. Their global objects live in commands.cpp, constructed (and so
// registered) in the order of the usage lines.
#include <string>
#include <vector>

#include "cmd_interface.h"
#include "nzpk_helpers.h"
#include "zpk/compress_interface.h"
#include "zpk/tool_helpers.h"

class cmd_create : public cmd_interface {
  public:
    cmd_create() : cmd_interface("create") {}
    const char* usage() override {
        return "create dir output.nzpk [use_lzma]:Create nzpk pack from dir";
    }
    bool execute(int argc, char** argv) override;
};

class cmd_clear : public cmd_interface {
  public:
    cmd_clear() : cmd_interface("clear") {}
    const char* usage() override {
        return "clear inputoutput.nzpk :Clear the files in the nzpk package.";
    }
    bool execute(int argc, char** argv) override;
};

class cmd_list : public cmd_interface {
  public:
    cmd_list() : cmd_interface("list") {}
    const char* usage() override { return "list input.nzpk :Show the files in the nzpk file."; }
    bool execute(int argc, char** argv) override;
};

class cmd_extract : public cmd_interface {
  public:
    cmd_extract() : cmd_interface("extract") {}
    const char* usage() override {
        return "extract input.nzpk path_to_extract outputdir:Extract the files into output dir.";
    }
    bool execute(int argc, char** argv) override;
};

class cmd_head : public cmd_interface {
  public:
    cmd_head() : cmd_interface("head") {}
    const char* usage() override { return "head input.nzpk:Dump nzpk header."; }
    bool execute(int argc, char** argv) override;
};

class cmd_verify : public cmd_interface {
  public:
    cmd_verify() : cmd_interface("verify") {}
    const char* usage() override { return "cmd_verify input.nzpk:Verify checksum."; }
    bool execute(int argc, char** argv) override;
};

class cmd_create_patch_from_dir : public cmd_interface {
  public:
    cmd_create_patch_from_dir() : cmd_interface("create_patch_from_dir") {}
    const char* usage() override {
        return "create_patch_from_dir -base base.zpk patch1.zpk -new patched_dir -patch "
               "patch.nzpk:Create patch for patched and base.";
    }
    bool execute(int argc, char** argv) override;

  private:
    bool parse_options(int argc, char** argv);
    bool check_options();
    bool open_bases();
    bool prepare_output();
    bool build_patch();

    // The parsed options: the base first, then the patches opened on it in order.
    std::vector<std::string> base_paths_;
    std::string new_dir_;
    std::string out_path_;
    std::string out_local_;                 // the local file out_path_ names (set by check_options)
    ZPKArchiveInterface* base_ = nullptr;   // the opened base chain
    ZPKArchiveInterface* patch_ = nullptr;  // the patch being built
    local_dir_list new_list_;
    std::vector<std::string> new_names_;      // virtual names of new_list_.files
    std::vector<ZPKCaseClash> case_clashes_;  // files of new_list_ left out
    bool unstorable_ = false;                 // files of new_list_ no package can hold, left out
};

// Also the progress receiver of the backup converter: it always lets the converter go on.
class cmd_backup_file : public cmd_interface, public ZPKCompressProgress {
  public:
    cmd_backup_file() : cmd_interface("backup") {}
    bool OnProgress(double total, double done) override {
        (void)total;
        (void)done;
        return true;
    }
    const char* usage() override {
        return "backup zpkfilepath resfilepath [password] cmd options:backup zpk file as res.";
    }
    bool execute(int argc, char** argv) override;
};

class cmd_open_patch_file : public cmd_interface {
  public:
    cmd_open_patch_file() : cmd_interface("open_patch_file") {}
    const char* usage() override {
        return "list_patch_file fileList cmd options:Clear the files listed in the listfile.";
    }
    bool execute(int argc, char** argv) override;
};
