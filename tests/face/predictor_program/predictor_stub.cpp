// A stand-in for the external morphable-parameter predictor: it records what it was given in
// "<out_file>.given" (argument count, the argument, network_file, input_image, out_file, one a
// line) and then obeys the predictor file named by its argument:
//   write <numbers...>   writes the numbers into out_file
//   exit <status>        exits with the status without writing
//   kill                 ends itself by SIGKILL
//   write-env <name>     writes the value of the variable <name> into out_file
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out = variable("out_file");
    {
        std::ofstream given(out + ".given");
        given << argc << "\n" << (argc > 1 ? argv[1] : "") << "\n" << variable("network_file") << "\n"
              << variable("input_image") << "\n" << out << "\n";
    }
    if (argc < 2) return 2;
    std::ifstream script(argv[1]);
    std::string command;
    script >> command;
    if (command == "write") {
        std::ofstream file(out);
        std::string number;
        while (script >> number) file << number << " ";
        return 0;
    }
    if (command == "exit") {
        int status = 0;
        script >> status;
        return status;
    }
    if (command == "write-env") {
        std::string name;
        script >> name;
        std::ofstream(out) << variable(name.c_str());
        return 0;
    }
    if (command == "kill") std::raise(SIGKILL);
    std::cerr << "unknown predictor command \"" << command << "\"\n";
    return 3;
}
