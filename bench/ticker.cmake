# The ticker latency measurement runs against the exchange simulator through the test support.
if(TARGET bench_ticker_latency)
  target_link_libraries(bench_ticker_latency PRIVATE qdtestsupport)
  target_compile_definitions(bench_ticker_latency PRIVATE
    QD_SIMULATOR="$<TARGET_FILE:qd-exchange-sim>")
endif()
