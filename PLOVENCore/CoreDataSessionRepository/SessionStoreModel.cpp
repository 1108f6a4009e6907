#include "PLOVENCore/CoreDataSessionRepository/SessionStoreModel.hpp"

#include "PLOVENCore/CoreDataSessionRepository/SQLiteDatabase.hpp"

#include <stdexcept>

namespace ploven {

namespace {

// Several kinds share one declared type, so metadata cannot tell boolean from integer64, or uuid
// from binaryData.
std::string_view declaredType(SessionStoreAttributeType type) {
    switch (type) {
        case SessionStoreAttributeType::integer64: return "INTEGER";
        case SessionStoreAttributeType::string: return "TEXT";
        case SessionStoreAttributeType::boolean: return "INTEGER";
        case SessionStoreAttributeType::date: return "REAL";
        case SessionStoreAttributeType::binaryData: return "BLOB";
        case SessionStoreAttributeType::uuid: return "BLOB";
    }
    return "BLOB";
}

// Built piece by piece: g++ 12 warns falsely (-Wrestrict) about concatenating around a temporary.
std::string quotedIdentifier(std::string_view identifier) {
    std::string quoted;
    quoted.reserve(identifier.size() + 2);
    quoted.push_back('"');
    quoted.append(identifier);
    quoted.push_back('"');
    return quoted;
}

// The value must not be empty (monostate): the last `std::get` would throw. `createTableSQL`
// checks this first.
std::string sqlLiteral(const SessionStoreAttribute::DefaultValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        std::string literal = "'";
        // A quote inside the text is doubled, as SQL asks: it's becomes 'it''s'.
        for (const char c : *text) literal += c == '\'' ? std::string("''") : std::string(1, c);
        return literal + "'";
    }
    if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "1" : "0";
    return std::to_string(std::get<std::int64_t>(value));
}

}  // namespace

// The pointer leads into `properties` and lasts only until that vector changes; null when no name
// matches.
const SessionStoreAttribute* SessionStoreEntity::attribute(std::string_view attributeName) const {
    for (const auto& property : properties) {
        if (property.name == attributeName) return &property;
    }
    return nullptr;
}

// An optional text "a" with default "x" and a required uuid "id" that is unique give: ("a" TEXT
// DEFAULT 'x', "id" BLOB NOT NULL, UNIQUE ("id")).
std::string SessionStoreEntity::createTableSQL() const {
    std::string sql = "CREATE TABLE " + quotedIdentifier(name) + " (";
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const auto& property = properties[i];
        if (i > 0) sql += ", ";
        sql += quotedIdentifier(property.name) + " " + std::string(declaredType(property.type));
        if (!property.isOptional) sql += " NOT NULL";
        if (!std::holds_alternative<std::monostate>(property.defaultValue)) {
            sql += " DEFAULT " + sqlLiteral(property.defaultValue);
        }
    }
    // Table constraints must follow all column definitions in SQLite's grammar.
    for (const auto& constraint : uniquenessConstraints) {
        sql += ", UNIQUE (";
        for (std::size_t i = 0; i < constraint.size(); ++i) sql += (i > 0 ? ", " : "") + quotedIdentifier(constraint[i]);
        sql += ")";
    }
    return sql + ")";
}

const SessionStoreEntity* SessionStoreModel::entity(std::string_view entityName) const {
    for (const auto& candidate : entities) {
        if (candidate.name == entityName) return &candidate;
    }
    return nullptr;
}

// The statements have no IF NOT EXISTS, so a table that is already there makes its statement fail.
void SessionStoreModel::createTables(SQLiteDatabase& database) const {
    for (const auto& described : entities) database.execute(described.createTableSQL());
}

SessionStoreMetadata SessionStoreModel::storeMetadata() const {
    // The scratch database lives in memory and is gone when this object is destroyed.
    SQLiteDatabase scratch(":memory:", SQLiteDatabase::OpenMode::readWriteCreate);
    createTables(scratch);
    return SessionStoreMetadata::read(scratch);
}

// Order of tables and columns does not count, as both are held in maps; the column order inside a
// unique set does.
bool SessionStoreModel::isCompatibleWithStoreMetadata(const SessionStoreMetadata& metadata) const {
    return storeMetadata() == metadata;
}

SessionStoreMetadata SessionStoreMetadata::read(SQLiteDatabase& database) {
    SessionStoreMetadata metadata;
    // Leaves out SQLite's own tables such as sqlite_sequence. The underscore is escaped because
    // LIKE takes a bare one for any character.
    auto tables = database.prepare(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    auto columns = database.prepare("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)");
    // A partial index is left out, since it enforces uniqueness on some rows only.
    auto indexes = database.prepare("SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1 AND partial = 0");
    auto indexColumns = database.prepare("SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
    while (tables.step()) {
        const std::string tableName = tables.text(0);
        Table& table = metadata.tables[tableName];
        // SQLite refuses to bind a statement that has been stepped and not reset.
        columns.reset();
        columns.bind(1, std::string_view(tableName));
        while (columns.step()) {
            table.columns[columns.text(0)] = Column{
                .declaredType = columns.text(1),
                .notNull = columns.integer(2) != 0,
                .defaultText = columns.columnType(3) == SQLiteStatement::ColumnType::null
                                   ? std::nullopt
                                   : std::optional<std::string>(columns.text(3)),
            };
        }
        indexes.reset();
        indexes.bind(1, std::string_view(tableName));
        while (indexes.step()) {
            const std::string indexName = indexes.text(0);
            std::vector<std::string> names;
            indexColumns.reset();
            indexColumns.bind(1, std::string_view(indexName));
            while (indexColumns.step()) names.push_back(indexColumns.text(0));
            // Index names are dropped, so only the columns an index covers are compared.
            table.uniqueColumnSets.insert(names);
        }
    }
    return metadata;
}

}  // namespace ploven
