# Copies the three configuration files byte for byte into OUTPUT_DIR and writes the build profile
# beside them with the SHA-256 of those exact bytes, so a changed file never ships with a stale
# profile. Run with -DSOURCE_DIR=... -DOUTPUT_DIR=... and optionally -DCATALOGUE_DIR=..., the folder
# of the model catalogue and approvals when they were curated apart from the sources.
if(NOT CATALOGUE_DIR)
  set(CATALOGUE_DIR "${SOURCE_DIR}")
endif()
file(COPY_FILE "${SOURCE_DIR}/PublicFeatureCatalogue.json" "${OUTPUT_DIR}/PublicFeatureCatalogue.json" ONLY_IF_DIFFERENT)
foreach(name PublicCuratedModels PublicModelApprovals)
  file(COPY_FILE "${CATALOGUE_DIR}/${name}.json" "${OUTPUT_DIR}/${name}.json" ONLY_IF_DIFFERENT)
endforeach()
file(SHA256 "${OUTPUT_DIR}/PublicFeatureCatalogue.json" FEATURE_CATALOGUE_SHA256)
file(SHA256 "${OUTPUT_DIR}/PublicCuratedModels.json" MODEL_CATALOGUE_SHA256)
file(SHA256 "${OUTPUT_DIR}/PublicModelApprovals.json" MODEL_APPROVALS_SHA256)
configure_file("${SOURCE_DIR}/PublicBuildProfile.json.in" "${OUTPUT_DIR}/PublicBuildProfile.json" @ONLY)
