#include "base_list.h"

#include "cmd_line_parser.h"
#include "console_print.h"
#include "services/list_items.h"

namespace zpk::packager {

bool ResolveBaseList(const std::string& list_text, std::vector<std::string>* packages) {
    packages->clear();
    std::vector<std::string> items;
    services::SplitListItems(list_text, &items);
    // ResolveArgs matches from the third item on: two placeholders stand in for the program
    // and the keyword.
    CmdArgList list(2, CmdArg{"iwillback", "iwillback"});
    for (const std::string& item : items) list.push_back(CmdArg{AsciiLower(item), item});
    if (!CCmdLineParser::ResolveArgs(&list, "-zpks")) {
        ConsolePrint("[ERROR]:Baselist resolving failed!\n");
        return false;
    }
    for (size_t i = 2; i < list.size(); ++i) packages->push_back(list[i].typed);
    return true;
}

}  // namespace zpk::packager
