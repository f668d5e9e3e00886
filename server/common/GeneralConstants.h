// Titles of the four programs, carried by their message boxes.
#pragma once

inline constexpr const char* kServerTitle = "NewsrigServer";
inline constexpr const char* kRefinerTitle = "Newsrig Story Processor";
inline constexpr const char* kTallierTitle = "Tallier";
inline constexpr const char* kPurgerTitle = "Newsrig Mass Story Delete";
