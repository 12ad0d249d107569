// hb
