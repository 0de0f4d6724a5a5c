// A fresh folder for each test of a fixture, removed with everything in it afterwards, and files in it
// by name.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "KXError.h"
#include "KXString.h"
#include "OwnedTempFolder.h"

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string folder = orvtest::MakeTempFolder("kxtest");
        ASSERT_FALSE(folder.empty());
        root_ = folder;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The path of a name in the folder, as a KXString.
    KXString At(const std::string& name) const {
        KXString text;
        text.SetFromUTF8((root_ / name).string());
        return text;
    }
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(root_ / name, std::ios::binary) << bytes;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path root_;
};
