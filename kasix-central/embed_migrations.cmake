# Writes the migrations (migrations/*.sql) into a C++ file as raw strings, in
# the order of their names; builtInMigrations() returns them.
file(GLOB files RELATIVE ${DIR} ${DIR}/*.sql)
list(SORT files)
set(body "")
foreach(name ${files})
  file(READ ${DIR}/${name} sql)
  string(FIND "${sql}" ")MIGRATION\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} holds the raw string's end marker")
  endif()
  string(APPEND body "        {\"${name}\", R\"MIGRATION(${sql})MIGRATION\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from migrations/*.sql by embed_migrations.cmake.
#include \"migrations.h\"
namespace central {
const std::vector<MigrationFile> &builtInMigrations() {
    static const std::vector<MigrationFile> files = {
${body}    };
    return files;
}
} // namespace central
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
