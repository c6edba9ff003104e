/*
 * Splits text at whitespace and appends the items to the caller's list; words from one starting
 * with '<' to one ending with '>' become a single item, so "a <b   c> d" gives "a", "b c" and "d".
 */
#include "services/list_items.h"

namespace zpk::services {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool DropLast(std::string* word, char c) {
    if (word->empty() || word->back() != c) return false;
    word->pop_back();
    return true;
}

}  // namespace

void SplitListItems(const std::string& text, std::vector<std::string>* out) {
    if (out == nullptr) return;
    bool open = false;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        const size_t begin = pos;
        while (pos < text.size() && !IsSpace(text[pos])) ++pos;
        if (pos == begin) break;
        std::string word = text.substr(begin, pos - begin);
        if (word.front() == '<') {
            word.erase(0, 1);
            // A '>' ending this same word closes the group at once; a lone "<" leaves it open with
            // an empty item.
            open = !DropLast(&word, '>');
            out->push_back(std::move(word));
        } else if (open) {
            if (DropLast(&word, '>')) open = false;
            // An item exists here, because open becomes true only just before a push.
            out->back() += ' ';
            out->back() += word;
        } else {
            out->push_back(std::move(word));
        }
    }
}

}  // namespace zpk::services
