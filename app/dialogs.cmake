# The input dialog, the About box and the program icon.
list(APPEND TARVO_APP_SOURCES
    ClockInputDlg.cpp ClockInputDlg.h
    AboutDlg.cpp AboutDlg.h
    Icon.cpp Icon.h
    ${PROJECT_SOURCE_DIR}/res/InputDialogTemplate.h
    ${PROJECT_SOURCE_DIR}/res/AboutDialogTemplate.h
    ${PROJECT_SOURCE_DIR}/res/tarvo.qrc
)
