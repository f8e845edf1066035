/*
 * Runs staysInModelFolder over a table of relative, absolute and climbing names, with slashes and
 * backslashes, and expects it to accept only those that lead below the model folder.
 */
#include "io/model_folder.h"

#include <gtest/gtest.h>

#include <string>

TEST(ModelFolder, NamesThatStayInside) {
    struct Case {
        std::string name;
        bool inside;
    };
    // The explicit length 10 keeps the text after the null character in the last name.
    const Case cases[] = {
        {"skin.png", true}, {"maps/skin.png", true}, {"./skin.png", true},
        {"a..b.png", true}, {"..png", true},         {"maps\\skin.png", true},
        {"", false},        {"/etc/passwd", false},  {"\\share\\x.png", false},
        {"..", false},      {"../x.png", false},     {"maps/../../x.png", false},
        {"maps/..", false}, {"..\\x.png", false},    {std::string("a\0/../../x", 10), false},
    };
    for (const Case& c : cases) EXPECT_EQ(staysInModelFolder(c.name), c.inside) << c.name;
}
