#pragma once
// Runs a test in a fresh working directory of its own, so that tests writing the
// library's fixed-name dump files do not meet when ctest runs them in parallel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class SCOPED_WORKING_DIRECTORY {
public:
    SCOPED_WORKING_DIRECTORY() : m_previous(std::filesystem::current_path()) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "lchip_test_" + std::to_string(::getpid());
        if (test) name += std::string("_") + test->test_suite_name() + "_" + test->name();
        m_directory = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_directory);
        std::filesystem::create_directories(m_directory);
        std::filesystem::current_path(m_directory);
    }
    ~SCOPED_WORKING_DIRECTORY() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_directory, ignored);
    }
    SCOPED_WORKING_DIRECTORY(const SCOPED_WORKING_DIRECTORY&) = delete;
    SCOPED_WORKING_DIRECTORY& operator=(const SCOPED_WORKING_DIRECTORY&) = delete;

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_directory;
};
