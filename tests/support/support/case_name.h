// Names a parameterised case by what it is: its printed value (PrintTo), in
// the letters, digits and "_" that a test name may hold, so that a ctest name
// says which case failed and stays the same from one build to the next.
//   INSTANTIATE_TEST_SUITE_P(All, Suite, ValuesIn(rows), support::PrintedName());
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace support {

// Each run of other characters becomes one "_", none at either end; a value
// that prints as nothing of that kind is "empty".
inline std::string CaseNameOf(std::string_view printed) {
    std::string name;
    bool gap = false;
    for (char c : printed) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            if (gap && !name.empty()) name += '_';
            gap = false;
            name += c;
        } else {
            gap = true;
        }
    }
    return name.empty() ? "empty" : name;
}

// For cases that differ in punctuation alone (paths, names): each
// punctuation character is spelled out, and a long run of one character is
// shown as its count: "../x" is dot_dot_slash_x, 256 N are 256xN.
inline std::string SpelledCaseName(std::string_view text) {
    std::string spelled;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        std::size_t run = 1;
        while (i + run < text.size() && text[i + run] == c) ++run;
        if (run > 8) {
            spelled += " " + std::to_string(run) + "x" + std::string(1, c) + " ";
            i += run;
            continue;
        }
        switch (c) {
            case '.': spelled += " dot "; break;
            case '/': spelled += " slash "; break;
            case '\\': spelled += " backslash "; break;
            case ':': spelled += " colon "; break;
            case ' ': spelled += " space "; break;
            case '-': spelled += " dash "; break;
            case '*': spelled += " star "; break;
            default: spelled += c; break;
        }
        ++i;
    }
    return CaseNameOf(spelled);
}

struct PrintedName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T> &info) const {
        return CaseNameOf(::testing::PrintToString(info.param));
    }
};

} // namespace support
