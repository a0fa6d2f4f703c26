"""The fake platform instance, split by concern; fake_instance.py beside this package starts it
and documents what it does (the control interface, the rules and every endpoint).
"""
