# The JSON benchmark compares the document model with two reference parsers; they are linked
# into the benchmark only, never into the library.
if(TARGET bench_json)
  find_package(nlohmann_json REQUIRED)
  find_package(simdjson REQUIRED)
  target_link_libraries(bench_json PRIVATE nlohmann_json::nlohmann_json simdjson::simdjson)
endif()
