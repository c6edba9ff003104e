// Ids and texts of the window face.
#include "ui_strings.h"

#include <unordered_map>

namespace zpk::ui {
namespace {

// Turns numeric ids into window texts through one constant map, built on the first lookup and
// shared by all later ones. LoadString does the lookup and the conversion to QString;
// CommandPrompt and CommandLabel call it and then cut the result at its first line break. An
// unknown id is no error: it comes back as an empty string from all three functions, so a caller
// sees a blank text rather than a failure. Nothing is filled in here: texts holding %d or %s are
// returned with those marks, for the caller to replace with matching values.
const std::unordered_map<int, const char*>& Table() {
    // Each id may stand here once: a repeated key compiles, but only one of its texts is kept.
    // Characters outside ASCII are written as UTF-8 byte escapes. A hex escape takes in every hex
    // digit that follows it, so a text going on with 0-9 or a-f must start a new literal there, as
    // 506 does before "can't".
    static const std::unordered_map<int, const char*> table = {
        {135, "Packing files......"},
        {138, "Invalid path: path not exist"},
        {144, "Command line options"},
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
        {183, "Data block map detail"},
        {184,
         "Data verify failed\xef\xbc\x8cplease make sure whether the data has clear or "
         "modified."},
        {185, "Data verify pass"},
        {186, "Clear data completely"},
        {187, "Clear data fail"},
        {188, "iput code:"},
        // The patch, merge and multi-open dialogs.
        {126, "Append Package Files"},
        {127, "Merge package file name"},
        {129, "Patch file name"},
        {134, "Invalid path\xef\xbc\x9apath has exist\n%s"},
        {165, "Create patch success\xef\xbc\x8copen it now?"},
        {166, "Create patch fail!\n%d"},
        {174, "Please check the input"},
        {521, "Merge success, open it now?"},
        {522, "Merge fail!\n%d"},
        {527, "Listfiles(*.txt;*.lst)|*.txt;*.lst|All files (*.*)|*.*||"},
        {528, "Choose list file"},
        {501, "Velk Package(*.zpk)|*.zpk|All files (*.*)|*.*||"},
        {502, "Open Package"},
        {516, "Input is empty"},
        {517, "Contains illegal characters: "},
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
        // The options, rule and create dialogs.
        {131, "Enter a virtual package file name"},
        {132, "Input the file name or path to be packed"},
        {133, "Crate package fail\n%s"},
        {136, "Choose directory you want to append"},
        {137, "--> Scanning files......"},
        {139, "Invalid path: exceeds the maximum length\n%s"},
        {140, "Invalid path: contains illegal characters(:<>\"|?*)"},
        {141, "Invalid path: targer path is recycling"},
        {142, "Invalid path: path no write permissions"},
        {143, "Invalid path: file not exist."},
        {145, "extension: "},
        {149, "Normal,"},
        {150, "Archive,"},
        {151, "Directory,"},
        {152, "Hidden,"},
        {153, "Readonly,"},
        {154, "Compressed,"},
        {155, "Encrypted,"},
        {156, "System,"},
        {157, "Extension"},
        {159, "File Option"},
        {175, "General"},
        {176, "Filter rule"},
        {177, "Packing rule"},
        {179, "Show file list window always when packing"},
        {504, "Create Package"},
        {505, "Compress methods"},
        {506,
         "Tips:\nIt is the default rule\xef\xbc\x8c"
         "can't delete."},
        {507, "Deleted mark,"},
        {508, "Single Unit,"},
        {509, "Hidden file or path"},
        {510, "Zero byte(empty) file"},
        {511, "Debug symbol file"},
        {512, "SVN local cache"},
        {513, "Filter(Attribute, Extension, Filename)"},
        {514, "Input invalid: contains illegal characters(\\/:<>\"|?*)"},
        {515, "Filter repeat\xef\xbc\x8cplease input again."},
        {523, "All files"},
        {524, "Append filter"},
        {525, "Update filter"},
        {526, "Delete filter"},
        {540, "Tips: \nIt is a default rule, can't edit, can't delete!"},
        {548, "File existing,would you overwrite it?\xef\xbc\x9f"},
        {549, "Prompt"},
        {550, "can't delete file,check out your privilege!"},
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

// The result is a QString of its own, so callers may change it without touching the table.
QString LoadString(int id) {
    // Comparing this iterator with the end of a second Table() call is valid because both calls
    // return the same static map.
    const auto it = Table().find(id);
    // The bytes must be read as UTF-8: a Latin-1 conversion would turn each three-byte character
    // into three wrong ones.
    return it == Table().end() ? QString() : QString::fromUtf8(it->second);
}

// Meant for command ids. Other texts hold line breaks too, and those are cut just the same: 166
// would give "Create patch fail!" as its prompt.
QString CommandPrompt(int id) {
    // Only a command string (prompt, line break, tool tip) has a prompt; a plain menu text such
    // as the context menu's "Opwn with..." is none.
    const QString text = LoadString(id);
    // The index is signed because -1 means no line break, which is also the outcome for an unknown
    // id, whose text is empty. For 33001 the break is at 20, the length of "Create a new package",
    // and the prompt is those 20 characters.
    const qsizetype cut = text.indexOf(QLatin1Char('\n'));
    return cut < 0 ? QString() : text.left(cut);
}

// Uses the same cut as CommandPrompt, so the two halves of a command string always fit together;
// change the separator in both or in neither.
QString CommandLabel(int id) {
    const QString text = LoadString(id);
    const qsizetype cut = text.indexOf(QLatin1Char('\n'));
    // The + 1 steps over the break itself: 33001 breaks at 20, so the label starts at 21 and is
    // "Create". Only the first break counts, and any later one would stay in the label. A text
    // without a break gives an empty label, not the whole text.
    return cut < 0 ? QString() : text.mid(cut + 1);
}

}  // namespace zpk::ui
