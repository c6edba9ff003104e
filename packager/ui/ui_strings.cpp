// Ids and texts of the window face.
#include "ui_strings.h"

#include <unordered_map>

namespace zpk::ui {
namespace {

const std::unordered_map<int, const char*>& Table() {
    static const std::unordered_map<int, const char*> table = {
        {135, "Packing files......"},
        {138, "Invalid path: path not exist"},
        {146, "Name"},
        {147, "Attributes"},
        {148, "Size"},
        {158, "File Type"},
        {161, "Input max file count(The default number is the max file count now)"},
        {162,
         "You set the new maximum file number:%d, \n is less than the maximum number of "
         "files:%d\n continue to update?"},
        {164, "Directory"},
        {167, "The operation has failed\nPlease verify package to make sure the file is ok."},
        {180, "Being clear file data......"},
        {181, "Being close file......"},
        {182, "Being Verify......"},
        {184,
         "Data verify failed\xef\xbc\x8cplease make sure whether the data has clear or "
         "modified."},
        {185, "Data verify pass"},
        {186, "Clear data completely"},
        {187, "Clear data fail"},
        {188, "iput code:"},
        {501, "Velk Package(*.zpk)|*.zpk|All files (*.*)|*.*||"},
        {502, "Open Package"},
        {518, "Background threads are running, unable to close the program"},
        {519, "Memory allocation failure, interruption of the operation."},
        {520, "Toggle button label"},
        {529, "File"},
        {530, "Open package fail\n\nfail detail\xef\xbc\x9a%s"},
        {531, "Compressed size"},
        {532, "Choose %d items"},
        {533, "Choose target directory"},
        {534, "Extracting files......"},
        {535, "Choose directory you want to add"},
        {536, "Select files to be added to the package"},
        {537, "Deleting files......"},
        {538, "Execute files......"},
        {542, "error"},
        {543,
         "The max file count must be bigger than the real file count.The real file count "
         "is\xef\xbc\x9a"},
        {544, "The real file count is\xef\xbc\x9a"},
        {545, "Get the real file counts"},
        {546, "Verify fail"},
        {547, "package has been changed, please save it first(reopen)."},
        {32804, "Opwn with..."},
        {32811, "Show command line help\nShow command line"},
        {33001, "Create a new package\nCreate"},
        {33002, "Open a exist package\nOpen"},
        {33003, "Open package with patches\nOpen Multi..."},
        {33004, "Extract piles fo directory\nExtract"},
        {33005, "Open file\nView"},
        {33007, "Find files in package\nFind"},
        {33009, "Pack files into package\nPack File"},
        {33011, "Delete files from package\nDelete"},
        {33109, "Show or hide toolbar button label\nToggle button label"},
        {33110, "Application options that setup default option\nApplication Options"},
        {33114, "Create a patch by use multiple files\nCreate patch"},
        {33201, "Show text info\nText"},
        {57344, "Packager"},
    };
    return table;
}

}  // namespace

QString LoadString(int id) {
    const auto it = Table().find(id);
    return it == Table().end() ? QString() : QString::fromUtf8(it->second);
}

QString CommandPrompt(int id) { return LoadString(id).section(QLatin1Char('\n'), 0, 0); }

QString CommandLabel(int id) {
    const QString text = LoadString(id);
    const qsizetype cut = text.indexOf(QLatin1Char('\n'));
    return cut < 0 ? QString() : text.mid(cut + 1);
}

}  // namespace zpk::ui
