// A repository with profiles to run, the server's arguments that reach it, and a main object that
// loads it from those arguments as the command-line run does.
//
// Profiles: "Daily" (two transfers Source -> Target, a script on Target, which fails: this server
// runs no script actions yet), "Broken" (a transfer that
// has no couple: 5116), "Nothing" (no action), "Wide" (OptimizeProcess: Source -> Target and
// Source -> Copy, then a script on Target). Groups: "Serial" (flow 1: Broken, Daily), "Parallel"
// (flow 2: Broken, Daily), "CycleA" in "CycleB" in "CycleC" in "CycleA".
#pragma once

#include <string>
#include <vector>

#include "KXCommandLine.h"
#include "RepositoryFixture.h"
#include "ServerMain/ORVServerMain.h"

namespace servertest {

std::vector<std::u16string> RunRows();
// The instances' tables (empty) in the repository's own database, and their connect parameters.
void AddRunData(Repository& repository);

// The connect switches of the repository; the password is left out unless asked for.
std::vector<std::string> ConnectArguments(const Repository& repository, bool withPassword);
// The argument line as the entry reads it: "orv-server" and the words, each quoted.
KXCommandLine ArgumentLine(const std::vector<std::string>& words);

class RunTest : public ::testing::TestWithParam<adotest::Db> {
protected:
    void SetUp() override;
    void TearDown() override;
    // Loads from the connect switches and the extra words.
    ORVStatus Load(const std::vector<std::string>& extra = {});
    std::string Sql(const std::u16string& sql) { return repository->Scalar(sql); }
    std::vector<std::string> Rows(const std::u16string& sql) { return repository->Rows(sql); }

    std::unique_ptr<Repository> repository;
    orvcom::Object<ORVServerMain>* main = nullptr;
};

}  // namespace servertest
