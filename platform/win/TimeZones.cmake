# Windows zone names map to tz database zones through ICU.
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(ORVPlatform PRIVATE ICU::i18n ICU::uc)
