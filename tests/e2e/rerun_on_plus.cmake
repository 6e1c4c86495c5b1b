# The application's and the reliability end-to-end tests once more on the extended image, named
# "Plus." and the test (this fragment comes after app.cmake and reliability.cmake, which define the
# binaries): the same screen, menu, files, abort, disk faults, hostile inputs and accuracy against
# the circuits. Left out: the 216 points of analyzer's Slow sweep, in its flows and in the report
# of the menu's entries chosen by text (the extended one measures each whole frequency once:
# plus_flows_test.cpp); the stack's high-water mark, which that test
# compares with analyzer's own bound; and the bounced keys, whose test takes the
# sweeps' CSV files to be the same to the bit however the bounces move the menu's moments: with
# the extended image's timing such a move shifts a capture by a tick's handler at one point of
# the draw-over sweep (15 Hz, -0.94 against -0.93 degrees), a moment and not the keys. Nor the
# accuracy against the circuits through the output's hold and the 0.5 us correction: the extended
# image measures input A against input B, which divides both out (plus_reference_test.cpp holds
# its rows against the circuits' own response). Nor the overload at every range, which analyzer
# searches from range 0 at every point and the extended image leaves at its highest range after
# two changes, nor the reading of 0 V made of code 0, which the extended image's transform about
# the zero level reads as a clipped input (plus_reference_test.cpp has both as that image sees
# them). Also left out, for the extended image's own tests of them
# (plus_files_test.cpp, plus_controls_test.cpp): analyzer's CSV and bitmap layouts, and the menu that
# lacks "Setup" or offers analyzer's five entries only, without the arrow to the extended ones.
foreach(source ${APP_E2E_SOURCES} ${RELIABILITY_E2E_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  if(TARGET e2e_${name})
    gtest_discover_tests(e2e_${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "Plus."
      TEST_FILTER "-AppFlows.FastGives44RowsAndSlow216AtTheGeneratorsFrequencies:AppScenario.MenuEntriesAreChosenByTheirText:StackHighWater.*:KeyBounce.*:Circuits/AppAccuracy.*:HostileInput.OverloadOfEveryRange*:HostileInput.ReadingOfZeroVolts*:AppFiles.*:AppScenario.AnEntryTheMenuLacksStopsTheRunSayingWhatItOffered:App/AppScenarioChangedText.StopsTheRunNamingTheTextAndWhatTheScreenShowed/Menu*"
      PROPERTIES LABELS e2e TIMEOUT 900 ENVIRONMENT "E2E_FIRMWARE_ELF=${PLUS_FIRMWARE_ELF}")
  endif()
endforeach()
