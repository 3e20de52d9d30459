# The source date: the one time that goes into what envlist's build makes (the time stamp in
# envlist.exe's header, the time of every file in the packages), so that the same source always
# builds the same bytes, whenever it is built. It is SOURCE_DATE_EPOCH when that is set
# (as reproducible-builds.org defines it), and otherwise the date of the latest
# entry of the Debian changelog, which is what dpkg-buildpackage would set SOURCE_DATE_EPOCH to;
# never the clock. Being in the source, the changelog gives the same date in a clone and in an
# unpacked tarball alike.

# envlist_source_date(OUT CHANGELOG): OUT is the source date, in seconds since 1970-01-01 00:00:00
# UTC, from SOURCE_DATE_EPOCH or else from the Debian changelog CHANGELOG.
function(envlist_source_date out changelog)
    if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
            message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds")
        endif()
        set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
        return()
    endif()

    # The latest entry's trailer line, which ends in its date as RFC 5322 writes it:
    #  -- NAME <EMAIL>  DAY, DD MON YYYY HH:MM:SS +ZZZZ
    file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    if(NOT trailer MATCHES "  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([+-])([0-9][0-9])([0-9][0-9])$")
        message(FATAL_ERROR "${changelog}: the latest entry has no date (its trailer line is '${trailer}')")
    endif()
    list(FIND months "${CMAKE_MATCH_2}" month)
    if(month LESS 0)
        message(FATAL_ERROR "${changelog}: '${CMAKE_MATCH_2}' is not a month")
    endif()
    math(EXPR m "${month} + 1")
    # (math() reads numbers with leading zeros as decimal.)
    set(d ${CMAKE_MATCH_1})
    set(y ${CMAKE_MATCH_3})
    set(time_of_day "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
    set(zone "(${CMAKE_MATCH_7}1) * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")

    # Days from 1970-01-01 to the date in the proleptic Gregorian calendar: days_from_civil, from
    # Howard Hinnant, "chrono-Compatible Low-Level Date Algorithms" (2013). Years count from March,
    # so that the leap day is a year's last; an era is 400 years of 146097 days. (The years here
    # are four-digit, so no division meets a negative number.)
    if(m LESS_EQUAL 2)
        math(EXPR y "${y} - 1")
        math(EXPR shifted_month "${m} + 9")
    else()
        math(EXPR shifted_month "${m} - 3")
    endif()
    math(EXPR era "${y} / 400")
    math(EXPR year_of_era "${y} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${d} - 1")
    math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")

    # With the time of day, less the zone's offset east of UTC.
    math(EXPR seconds "${days} * 86400 + ${time_of_day} - ${zone}")
    set(${out} ${seconds} PARENT_SCOPE)
endfunction()
