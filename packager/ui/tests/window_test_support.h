#pragma once
// What the window tests share: one headless application for the whole test binary (offscreen
// platform, profile and runtime folders of this run), a prompter answered from a script, small
// file and package builders, and a fixture with a main window over a four-file package.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_frame.h"
#include "packager_app.h"
#include "prompter.h"
#include "services/package_context.h"
#include "zpk/library_edition.h"
#include "zpk/package_api.h"

namespace zpk::ui::test_support {

namespace fs = std::filesystem;

inline std::string MakeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "zpkui-XXXXXX").string();
    return mkdtemp(pattern.data());
}

inline QApplication* App() {
    static QApplication* app = [] {
        // A run that drives a real display (scripts/real-drag.sh) keeps the platform it names.
        if (getenv("ZPK_TEST_REAL_DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The profile goes to a folder of this run, never the user's; both folders go at exit.
        static const std::string config = MakeTempDir();
        static const std::string runtime = MakeTempDir();
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(config, ignored);
            fs::remove_all(runtime, ignored);
        });
        ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
        static int argc = 1;
        static char name[] = "window_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return app;
}

// Answers every prompt from a script and keeps what was shown.
struct ScriptedPrompter : Prompter {
    QStringList messages;
    QString folder;
    QStringList files;
    QString input;
    bool input_ok = true;
    // Answers used one by one before `input`; an empty optional cancels.
    std::deque<std::optional<QString>> inputs;
    MsgAnswer Message(QWidget*, const QString& text, const QString&, MsgIcon, MsgButtons buttons,
                      bool) override {
        messages << text;
        return buttons == MsgButtons::kYesNo ? MsgAnswer::kYes : MsgAnswer::kOk;
    }
    bool Input(QWidget*, const QString&, const QString&, QString* text, int, bool) override {
        if (!inputs.empty()) {
            const std::optional<QString> next = inputs.front();
            inputs.pop_front();
            if (next) *text = *next;
            return next.has_value();
        }
        if (input_ok) *text = input;
        return input_ok;
    }
    QStringList OpenFiles(QWidget*, const QString&, const QString&, bool) override { return files; }
    bool ChooseFolder(QWidget*, const QString&, QString* out) override {
        *out = folder;
        return !folder.isEmpty();
    }
    bool ConfirmFileList(QWidget*, QStringList*) override { return true; }  // all kept
};

inline void WriteFile(const fs::path& path, size_t size, char fill) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A package written through the library's public functions, any names allowed (a '?password='
// behind the path keys its tables).
inline bool BuildPackage(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         uint32_t max_file_count = 64) {
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(path.c_str(), 0, max_file_count, &ha, 4096)) return false;
    bool ok = true;
    for (const auto& [name, data] : files) {
        TNZPKFile* hf = nullptr;
        ok = SFileCreateFile(ha, name.c_str(), 0, static_cast<uint32_t>(data.size()), 0, &hf);
        ok = ok && SFileWriteFile(hf, data.data(), static_cast<uint32_t>(data.size()),
                                  ZPK_COMPRESSION_ZLIB);
        if (hf != nullptr) ok = SFileFinishFile(hf) && ok;
        if (!ok) break;
    }
    return SFileCloseArchive(ha, ok) && ok;
}

// Every regular file below `root`, relative path to bytes.
inline std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
        }
    }
    return files;
}

// While it lives, a program of that name that does nothing comes first on the search path
// (opening a file looks for xdg-open before anything runs, and a machine may have none).
class StandInProgram {
  public:
    StandInProgram(const std::string& folder, const std::string& name) {
        fs::create_directories(folder);
        const fs::path program = fs::path(folder) / name;
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        fs::permissions(program, fs::perms::owner_all);
        const char* path = getenv("PATH");
        saved_ = path != nullptr ? path : "";
        setenv("PATH", (folder + ":" + saved_).c_str(), 1);
    }
    ~StandInProgram() { setenv("PATH", saved_.c_str(), 1); }
    StandInProgram(const StandInProgram&) = delete;
    StandInProgram& operator=(const StandInProgram&) = delete;

  private:
    std::string saved_;
};

inline bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        SetPrompter(std::move(prompter));
        dir_ = MakeTempDir();
        source_ = fs::path(dir_) / "src";
        WriteFile(source_ / "a.txt", 1023, 'a');
        WriteFile(source_ / "b10.bin", 1024, 'b');
        WriteFile(source_ / "b9.bin", 1048575, 'c');
        WriteFile(source_ / "sub" / "d.dat", 1048576, 'd');
        package_ = (fs::path(dir_) / "p.zpk").string();
        zpk::services::CPackageContext context;
        ASSERT_EQ(context.Create(package_, 64), 0u);
        const std::vector<std::string> items = {
            (source_ / "a.txt").string(), (source_ / "b10.bin").string(),
            (source_ / "b9.bin").string(), (source_ / "sub" / "").string()};
        ASSERT_EQ(context.PackItems("", items, {}, {{"*", {0x200, 2}}}, 0, false, nullptr), 0u);
        ASSERT_EQ(context.Close(true), 0u);
        frame_ = std::make_unique<CMainFrame>(&zpk::packager::GetPackagerApp());
        frame_->show();
    }
    void TearDown() override {
        frame_.reset();
        SetPrompter(nullptr);
        fs::remove_all(dir_);
    }
    void Open() {
        ASSERT_TRUE(frame_->GetDocument()->OnOpenDocument(QString::fromStdString(package_)));
        frame_->UpdateAllViews();
    }
    QString Cell(int row, int column) { return frame_->GetView()->RowText(row, column); }
    // The list row whose name column reads `name`, or -1.
    int RowNamed(const QString& name) {
        for (int row = 0; row < frame_->GetView()->model()->rowCount(); ++row) {
            if (Cell(row, 0) == name) return row;
        }
        return -1;
    }

    ScriptedPrompter* prompter_ = nullptr;
    std::string dir_;
    fs::path source_;
    std::string package_;
    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace zpk::ui::test_support
