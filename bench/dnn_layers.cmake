# bench_dnn_layers compares the library's dnn layers with OpenCV's own on one network.
target_link_libraries(${target} PRIVATE plenmor_nn opencv_dnn)
