// The expected files of the trace library's tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#ifndef VELT_TEST_DATA_DIR
#error "VELT_TEST_DATA_DIR names the folder of the expected files"
#endif

// The bytes of tests/trace/data/<name>, or "" when it cannot be read.
inline std::string ExpectedFile(const std::string &name) {
    std::ifstream in(std::string(VELT_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
