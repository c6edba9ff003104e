#pragma once
// ResolveBaseList: a package list operand ("base.zpk patch1.zpk ...", a name with blanks
// written between < and >) as the full canonical paths of its packages, in order.
#include <string>
#include <vector>

namespace zpk::packager {

// Every item must be an existing package; the first that is not fails the list: then
// "[ERROR]:Baselist resolving failed!\n" is printed, `*packages` is emptied and the answer is
// false. An empty text is an empty list.
bool ResolveBaseList(const std::string& list_text, std::vector<std::string>* packages);

}  // namespace zpk::packager
