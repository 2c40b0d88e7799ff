/*
 * Passes the arguments after the program name to RunPackageTool and returns its exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "PackageTool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return updater::packaging::RunPackageTool(args, std::cout, std::cerr);
}
