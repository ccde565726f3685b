# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE, set in
# TeilerPackaging.cmake): what makes two packages of the same commit the same.
#
# With SOURCE_DATE_EPOCH set, CPack gives every member of the .deb and the .zip
# that time, and leaves the time out of the gzip headers. It is the last
# commit's time unless the caller sets it (TeilerSourceDate.cmake).
include("${CPACK_TEILER_SOURCE_DIR}/cmake/TeilerSourceDate.cmake")
teiler_source_date_epoch(epoch "${CPACK_TEILER_SOURCE_DIR}")
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

# A ZIP member's DOS date and time are local: in UTC they are the same everywhere.
set(ENV{TZ} UTC)
