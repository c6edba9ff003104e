#pragma once
// The command framework of nzpk: every command is an object that registers itself in one
// process-wide list when it is constructed; the main function picks the command named by the
// first argument and runs it with the whole argument vector.
#include <string>
#include <vector>

#include "zpk/zpk_lib.h"

class ZPKLogInterface {
  public:
    virtual void log(const char* text) = 0;
    virtual ~ZPKLogInterface() = default;
};

class cmd_interface : public ZPKLogInterface {
  public:
    explicit cmd_interface(const char* name);
    ~cmd_interface() override;
    cmd_interface(const cmd_interface&) = delete;
    cmd_interface& operator=(const cmd_interface&) = delete;

    // Writes the text and a line end to standard output.
    void log(const char* text) override;
    // The command's one-line usage text (operands, a colon, what it does).
    virtual const char* usage() = 0;
    // argv as main received it: the program, the command word, then the operands.
    virtual bool execute(int argc, char** argv) = 0;

    // Connects the command to the library. False only when the facade cannot be created.
    bool init();

    // Opens a package through the library; on failure prints "Failed to open archive:" with
    // the path (without its options) and the error, and answers null.
    ZPKArchiveInterface* open_package(const char* path, bool read_only);
    // Names each stored table whose bytes do not match the header's digest of it; true when
    // both match. Such a package opens (repair needs what is left) but is damaged.
    bool report_damaged_tables(ZPKArchiveInterface* pkg);

    const std::string& name() const { return name_; }
    ZPKLibInterface* lib() const { return lib_; }

  private:
    std::string name_;
    ZPKLibInterface* lib_ = nullptr;
};

// The registered commands in registration order. Created on first use, never freed: command
// objects that outlive main's return still find it.
std::vector<cmd_interface*>& get_cmd_list();

// Writes the banner, "Usage: nzpk.exe cmd params" and one tab-indented line per command.
void print_usage();

// The whole main function: dispatch, usage, exit code (0 or -1).
int nzpk_main(int argc, char** argv);
