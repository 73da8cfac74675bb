#pragma once
// The benchmarks' lists of numbers on the command line ("1,8,64").
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vqbench {

inline std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
    return out;
}

}  // namespace vqbench
