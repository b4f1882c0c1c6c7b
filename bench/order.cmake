# The click-to-order measurement drives the bar (Qt, offscreen) against the exchange simulator.
if(TARGET bench_order_latency)
  if(TARGET qdui)
    target_link_libraries(bench_order_latency PRIVATE qdui qdtestsupport)
    target_compile_definitions(bench_order_latency PRIVATE
      QD_SIMULATOR="$<TARGET_FILE:qd-exchange-sim>")
  else()
    set_target_properties(bench_order_latency PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
