# Copies a text file with CR LF line ends (a line that has them already keeps them), for the
# Windows zip:
#   cmake -DIN=README.md -DOUT=README.txt -P crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
