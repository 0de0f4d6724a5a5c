// A repository for the server's benchmarks: an SQLite file in a folder of its own, or a schema of its
// own in the PostgreSQL cluster that bench/server.sh starts (PGHOST and the rest), made by the
// repository tool's builder, filled by the benchmark and opened through the database adapter as the
// server opens it. Removed with everything in it when dropped.
//
//   auto repository = orvbench::MakeRepository(false, "orv_runlog_bench", u"ORVConfig", Fill);
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Ado.h"
#include "KXBinaryStream.h"
#include "ORVRepositoryBuilder.h"
#include "ServerMain/ORVServerMain.h"
#include "engine/ORVAdapter.h"
#include "model/ORVConnection.h"

namespace orvbench {

struct Repository {
    std::u16string connectionString;
    std::u16string user;
    std::u16string password;
    orvado::Connection sql;
    KXSmartPtr<ORVConnection> adapterConnection;
    std::string folder;
    std::u16string schema;
    // What the adapter's connection was opened with.
    ORVPropertyCollection connectProperties;

    ~Repository() {
        if (adapterConnection) {
            adapterConnection->Close();
        }
        if (!schema.empty()) {
            sql.Execute(u"drop schema " + schema + u" cascade");
        }
        sql.Close();
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }
};

// None for PostgreSQL without a cluster. `name` names the folder or schema, `connectionName` the
// adapter's connection.
inline std::unique_ptr<Repository> MakeRepository(bool postgres, const std::string& name,
                                                  const char16_t* connectionName,
                                                  const std::function<void(orvado::Connection&)>& fill) {
    auto repository = std::make_unique<Repository>();
    if (postgres) {
        const char* host = std::getenv("PGHOST");
        if (!host) {
            return nullptr;
        }
        const std::u16string server =
            orvado::FromUtf8(std::string("Driver={PostgreSQL Unicode};Servername=") + host +
                             ";Port=" + std::getenv("PGPORT") + ";Database=" + std::getenv("PGDATABASE"));
        repository->user = orvado::FromUtf8(std::getenv("PGUSER"));
        repository->password = orvado::FromUtf8(std::getenv("PGPASSWORD"));
        // A schema of this run's own.
        repository->schema = orvado::FromUtf8(name + "_" + std::to_string(getpid()));
        orvado::Connection admin;
        admin.Open(server, repository->user, repository->password);
        admin.Execute(u"create schema " + repository->schema);
        admin.Close();
        repository->connectionString =
            server + u";ConnSettings={set search_path to " + repository->schema + u"}";
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + ".XXXXXX")).string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("no temporary folder");
        }
        repository->folder = pattern;
        repository->connectionString = orvado::FromUtf8("Driver=SQLite3;Database=" + pattern + "/repository.db");
    }
    repository->sql.Open(repository->connectionString, repository->user, repository->password);
    ORVRepositoryBuilder(repository->sql).Create();
    fill(repository->sql);

    ORVPropertyCollection properties;
    properties.Add(ORVProperty(u"Provider", ORVData(u"Other"), 3));
    properties.Add(ORVProperty(u"ConnectionString", ORVData(KXString(repository->connectionString)), 3));
    if (postgres) {
        properties.Add(ORVProperty(u"User", ORVData(KXString(repository->user)), 3));
        properties.Add(ORVProperty(u"Password", ORVData(KXString(repository->password)), 3));
    }
    ORVAdapter* adapter = ORVAdapter::gGetInstance(u"OLEDB");
    repository->connectProperties = properties;
    repository->adapterConnection = adapter ? adapter->Open(connectionName, properties) : nullptr;
    if (!repository->adapterConnection) {
        throw std::runtime_error("the repository does not open: " +
                                 ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8());
    }
    return repository;
}

// The repository's configuration loaded with its image and adopted by the main, which also learns
// the adapter and connect properties the repository opens with; false when it does not load.
inline bool AdoptRepository(ORVServerMain& main, Repository& repository) {
    auto config = std::make_unique<ServerCfg::Cfg>();
    config->connection = repository.adapterConnection.GetPtr();
    config->stream = new KXBinaryStream(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
    if (!config->LoadConfiguration().IsOk()) {
        delete config->stream;
        return false;
    }
    main.SetRepositoryAdapter(ORVAdapter::gGetInstance(u"OLEDB"), repository.connectProperties);
    return main.AdoptConfiguration(repository.adapterConnection, std::move(config)).IsOk();
}

}  // namespace orvbench
