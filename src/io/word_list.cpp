// Word lists read from text files and streams.
#include "io/side_data_files.h"

#include <fstream>
#include <istream>

// Splits the text at white space, so a line of three words gives three entries, appended after
// what `words` already holds; only a stream that has failed on entry gives false.
bool loadLinesFromTextFile(std::istream& stream, std::vector<std::string>& words) {
    if (stream.fail()) return false;
    std::string word;
    while (!stream.eof()) {
        if (!(stream >> word)) break;
        if (!word.empty()) words.push_back(word);
    }
    return true;
}

bool loadLinesFromTextFile(const std::string& path, std::vector<std::string>& words) {
    std::ifstream stream(path);
    if (!stream.is_open()) return false;
    return loadLinesFromTextFile(stream, words);
}
