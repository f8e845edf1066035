// The patterns of the capture-table parsers, matched by linear scans with the groups and the
// leftmost, greedy choices of the ECMAScript patterns they stand for. std::regex recurses per
// character and overflows the stack on long lines. As in ECMAScript, no match spans a
// carriage return.
#pragma once

#include <string>
#include <vector>

namespace korvilan {
namespace capture_tables {

// The groups of a match; empty() when the pattern did not match.
struct LineMatch {
    bool matched = false;
    std::vector<std::string> groups;
    bool empty() const { return !matched; }
};

// "<location>:[0-9]*] \[(.*), 0, (.*);", the location taken literally.
LineMatch matchFirstRow(const std::string& line, const std::string& location);
// "0, (.*), (.*);"
LineMatch matchSecondRow(const std::string& line);
// "<location>:[0-9]*] image size: \[([0-9]*) x ([0-9]*)\]"
LineMatch matchImageSize(const std::string& line, const std::string& location);
// "\"\{\".*\"\}\"": group 0 is the whole matched text.
LineMatch matchJsonCell(const std::string& line);
// "^[0-9]*": group 0 is the leading digits (always matches).
LineMatch matchLeadingDigits(const std::string& line);

}  // namespace capture_tables
}  // namespace korvilan
