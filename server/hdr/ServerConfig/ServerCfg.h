// ServerCfg::Cfg: the server's copy of the integration configuration kept in the repository, loaded
// in the main process from the repository (recording every row into the configuration image) and in
// each slave from that image, so that both hold the same records.
//
//   ServerCfg::Cfg cfg;
//   KXBinaryStream image(new KXMemoryBuffer(ServerCfg::kImageChunkSize), true, true);
//   cfg.connection = repository;                 // main: read the repository, record the image
//   cfg.stream = &image;
//   ORVStatus status = cfg.LoadConfiguration();
//   ...
//   ServerCfg::Cfg replayed;                      // slave: replay the image, no repository
//   KXMemoryBuffer bytes(image.GetBuffer(), image.Size());
//   KXBinaryStream reader(bytes);
//   replayed.stream = &reader;
//   status = replayed.LoadConfiguration();
//
// Loading (stages in this order, each ending the load when it is not OK):
// - the ten type tables, in the language of the server catalogue, gaps in a table's numbers filled
//   with empty entries; a table without rows adds fatal 5048 and the other tables are still read;
// - the scripts; the components (types with their scripts, type couples, instances with their
//   connect parameters, instance couples, class couples with their field couples); the system
//   parameters and properties; the profiles (ServerCfgProfile.h);
// - within a stage a missing record (5025), a type number outside its table (5039), a missing
//   repository class (3005) or column (3071 with "Class" and "Attribute") and a read that fails end
//   the stage; a script linked to a component type with another kind than 1, 2 or 5 adds 5049, the row
//   is skipped and the load stops after the components;
// - in the main, a connect parameter or property value that is sealed ("sealed:", SecretSeal.h) is
//   opened with the key of `secretKeyFile`, read once at the first such value; the image carries the
//   opened value marked secret, so that a slave holds it opened and every listing masks it. A value
//   that cannot be opened stays sealed, with the reason on its record: the connection of its instance
//   (or of every instance of its component type) then fails to open (CompInstance::OpenConnection);
// - a second row with an id already loaded is dropped whole, the first one stays; ReadBatchSize and
//   WriteBatchSize below 1 become 0; ScriptId 0 means no mapping script;
// - an image that is cut, holds a wrong tag or rows the loader never reads fails the load with the
//   stream's error; IsLoaded is true only after a load that returned OK.
//
// Lookups by id: the counted forms (GetScript, ...) answer none for id 0, the plain ones (GetScriptP,
// ...) need the record; a missing one throws fatal 5025 "<text> <kind>(<id>)".
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KXBinaryStream.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVServerExport.h"
#include "ServerConfig/ServerCfgProfile.h"
#include "ServerConfig/ServerCfgRecords.h"
#include "data/ORVCollection.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

namespace orvsecret {
class SecretKey;
}

namespace ServerCfg {

// The configuration image grows in chunks of this size.
inline constexpr uint32_t kImageChunkSize = 0x40000;

// Pairs of records ordered by their addresses.
template <class T>
struct PairLess {
    bool operator()(const std::pair<const T*, const T*>& a,
                    const std::pair<const T*, const T*>& b) const noexcept {
        const std::less<const T*> less;
        return less(a.first, b.first) || (!less(b.first, a.first) && less(a.second, b.second));
    }
};

// Counted as its records are: whoever reads a configuration that another thread may replace holds a
// KXSmartPtr to it for as long as it reads.
class ORV_SERVER_API Cfg : public Counted<Cfg> {
public:
    Cfg();
    ~Cfg();
    Cfg(const Cfg&) = delete;
    Cfg& operator=(const Cfg&) = delete;

    // The ids of the scripts an import adds (ORVIdAllocation.h).
    class ReserveId;

    // ---- Loading
    ORVStatus LoadConfiguration();
    bool IsLoaded() const noexcept { return loaded_; }

    // ---- Lookups by id
    KXSmartPtr<Script> GetScript(int32_t id) const;
    Script* GetScriptP(int32_t id) const;
    KXSmartPtr<CompType> GetCompType(int32_t id) const;
    CompType* GetCompTypeP(int32_t id) const;
    CompTypeCouple* GetCompTypeCoupleP(int32_t id) const;
    KXSmartPtr<CompInstance> GetCompInstance(int32_t id) const;
    CompInstance* GetCompInstanceP(int32_t id) const;
    KXSmartPtr<CompInstCouple> GetCompInstCouple(int32_t id) const;
    ClassCouple* GetClassCoupleP(int32_t id) const;
    KXSmartPtr<Profile> GetProfile(int32_t id) const;
    Profile* GetProfileP(int32_t id) const;

    // ---- Queries that answer none on a miss
    bool FindProfile(int32_t id, KXSmartPtr<Profile>& profile) const;
    // The profile or group whose name matches without regard to case; none adds fatal 5089, and
    // more than one (a repository made before its triggers kept the names apart) fatal 5280 naming
    // each, to the library's accumulated adapter error.
    Profile* FindProfileByName(const KXString& name) const;
    // The instance whose "<type>.<instance>" name is the connection's.
    CompInstance* FindCompInstanceByConnection(const ORVConnection& connection) const;
    // Either order of the two finds the couple.
    CompInstCouple* FindCompInstCouple(const CompInstance* a, const CompInstance* b) const;
    // The class couple between the classes of two opened instances: the couple of their instances,
    // looked up under "-1" when the source's instance is the couple's first, else under "-0".
    ClassCouple* FindClassCouple(const ORVClass& source, const ORVClass& destination) const;

    // The properties of one record (the class "ORV_CompType" or "ORV_CompInstance" and its id; the
    // empty name and 0 for the user properties), in load order; a later row of a name wins.
    KXSmartPtr<ORVPropertyCollection> GetProperties(const KXString& tableName, int32_t recordId) const;

    // Main: the sealed value opened, or nullopt with the reason it cannot be (never the value).
    std::optional<KXString> OpenSealed(const KXString& sealed, KXString& reason);

    // ---- Script files (ServerCfgScripts.h), on the configuration's repository connection
    // The files below the roots of an import into the repository: one transaction per file, new
    // scripts with ids reserved from ORV_SEQUENCE and entered into `scripts`.
    ORVStatus ImportDevEnvScripts(const KXString& folder, bool force, bool databaseEdit);
    ORVStatus ImportScriptFiles(const std::vector<KXString>& roots, bool force, bool databaseEdit);
    // The scripts of the configuration into the tree below the folder (the default folder when empty).
    ORVStatus ExportScriptFiles(const KXString& folder);
    // Every script and every link to one out of the repository, in one transaction that commits only
    // when every delete and update succeeded.
    ORVStatus DeleteAllScripts();

    // The listing: component types with their instances, couples with their instance and class
    // couples, profiles and groups, system parameters and properties (secret values as "********").
    std::wostream& Print(std::wostream& stream) const;

    // ---- The records. Filled by the load; afterwards only the script import and the instances'
    // connections change them. Destroyed in the reverse order: properties first.
    std::map<int32_t, KXSmartPtr<Script>> scripts;
    std::map<int32_t, KXSmartPtr<CompType>> compTypes;
    std::map<int32_t, KXSmartPtr<CompTypeCouple>> compTypeCouples;
    std::map<int32_t, KXSmartPtr<CompInstance>> compInstances;
    std::map<int32_t, KXSmartPtr<CompInstCouple>> compInstCouples;
    std::map<int32_t, KXSmartPtr<ClassCouple>> classCouples;
    std::map<int32_t, KXSmartPtr<Profile>> profiles;
    std::map<int32_t, KXSmartPtr<SysParam>> sysParams;
    std::map<std::pair<const CompType*, const CompType*>, CompTypeCouple*, PairLess<CompType>>
        compTypeCouplesByTypes;
    std::map<std::pair<const CompInstance*, const CompInstance*>, CompInstCouple*, PairLess<CompInstance>>
        compInstCouplesByInstances;
    std::map<KXString, CompInstance*, ORVNoCase> compInstancesByName;
    // Neither is owned: whoever attaches them disposes of them. The main sets both; a slave only the
    // image it replays. Without a stream nothing is recorded.
    KXBinaryStream* stream = nullptr;
    ORVConnection* connection = nullptr;
    // Main: the file of the secret key that opens sealed values (SecretKeyFile.h); empty when the
    // repository has no name to find it by.
    std::string secretKeyFile;
    std::vector<KXSmartPtr<PropertyRow>> properties;

private:
    // The stages, each answering its status: the first thrown status ends a stage.
    ORVStatus LoadTypeTables();
    ORVStatus LoadScripts();
    ORVStatus LoadComponents();
    ORVStatus LoadSystemParameters();
    ORVStatus LoadProfiles();

    bool loaded_ = false;
    bool secretKeyRead_ = false;
    std::unique_ptr<orvsecret::SecretKey> secretKey_;
    KXString secretKeyReason_;
};

// The repository class of the name; none without a connection; a connection without the class throws
// error 3005 with the name.
ORV_SERVER_API ORVClass* GetRepositoryClass(ORVConnection* connection, const KXString& className);

}  // namespace ServerCfg

// The configuration's first system parameter of that type name, in their stored order; none when it
// has none.
ORV_SERVER_API const ServerCfg::SysParam* FindSystemParameter(const ServerCfg::Cfg& config,
                                                              const KXString& typeName);
// The boolean text of a system parameter: "true", "yes" and "1", without regard to case, are true.
ORV_SERVER_API bool SystemParameterFlag(const ORVData& value);
