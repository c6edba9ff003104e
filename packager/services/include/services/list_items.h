#pragma once
// Items of a list typed as text: words separated by white space, where an item with blanks is
// written between < and >.
#include <string>
#include <vector>

namespace zpk::services {

// Appends the items of `text` to `out`. A word that begins with '<' opens an item (it loses the
// '<'; when it also ends with '>' it loses that too and the item is complete at once); while an
// item is open, each further word joins it after one blank, and a word ending with '>' closes
// it without its '>'. Any other word is an item as it stands. So "<My  Files\a.zpk> b.zpk"
// gives "My Files\a.zpk" and "b.zpk": the blanks inside an item come back as single blanks.
// A word that is the '<' alone opens an empty item.
void SplitListItems(const std::string& text, std::vector<std::string>* out);

}  // namespace zpk::services
