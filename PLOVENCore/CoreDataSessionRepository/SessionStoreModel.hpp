#pragma once

// The session store's schema as data: entities, their attributes in order with kind, optionality
// and default, and uniqueness on `id`. One description renders the SQL tables and decides whether
// an existing file matches a version; the store's builders assemble the ten versions from it.


#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ploven {

class SQLiteDatabase;

// The attribute kinds, with the platform's codes as values.
enum class SessionStoreAttributeType : int {
    integer64 = 300,
    string = 700,
    boolean = 800,
    date = 900,
    binaryData = 1000,
    uuid = 1100,
};

struct SessionStoreAttribute {
    using DefaultValue = std::variant<std::monostate, std::string, bool, std::int64_t>;

    std::string name;
    SessionStoreAttributeType type = SessionStoreAttributeType::string;
    bool isOptional = false;
    DefaultValue defaultValue;

    friend bool operator==(const SessionStoreAttribute&, const SessionStoreAttribute&) = default;
};

struct SessionStoreEntity {
    std::string name;
    std::string managedObjectClassName = "NSManagedObject";
    std::vector<SessionStoreAttribute> properties;
    std::vector<std::vector<std::string>> uniquenessConstraints;

    const SessionStoreAttribute* attribute(std::string_view attributeName) const;
    // CREATE TABLE text built from the description's own constant names.
    std::string createTableSQL() const;

    friend bool operator==(const SessionStoreEntity&, const SessionStoreEntity&) = default;
};

// What an existing store file holds: per table its columns (name, declared type, NOT NULL,
// default text) and its unique column sets.
struct SessionStoreMetadata {
    struct Column {
        std::string declaredType;
        bool notNull = false;
        std::optional<std::string> defaultText;
        friend bool operator==(const Column&, const Column&) = default;
    };
    struct Table {
        std::map<std::string, Column> columns;
        std::set<std::vector<std::string>> uniqueColumnSets;
        friend bool operator==(const Table&, const Table&) = default;
    };
    std::map<std::string, Table> tables;

    // Throws SQLiteError (a file that is not a database fails here).
    static SessionStoreMetadata read(SQLiteDatabase& database);
    friend bool operator==(const SessionStoreMetadata&, const SessionStoreMetadata&) = default;
};

// Which fields a version of the store has, each switch one step of its history.
struct SessionStoreModelFeatures {
    bool includesTurns = false;
    bool includesContextSummary = false;
    bool includesAttachmentRejections = false;
    bool includesAttachments = false;
    bool includesSessionModelSelection = false;
    bool includesProjectAssociation = false;
    bool includesNotebookFolders = false;
    bool includesFolderAssociation = false;
    bool includesCompanionCharacter = false;
    bool includesQwen4Configuration = false;
};

struct SessionStoreModel {
    std::set<std::string> versionIdentifiers;
    std::vector<SessionStoreEntity> entities;

    const SessionStoreEntity* entity(std::string_view entityName) const;
    // Creates every entity's table; the caller holds the transaction.
    void createTables(SQLiteDatabase& database) const;
    // Whether a file's tables and columns are exactly this model's (version identifiers play no part).
    bool isCompatibleWithStoreMetadata(const SessionStoreMetadata& metadata) const;
    // The metadata a file of this model has.
    SessionStoreMetadata storeMetadata() const;
};

}  // namespace ploven
